// An HTTP server that answers every request with JSON from a worker thread of its own. The
// callback only copies what the answer needs (the request's body is the library's and is gone
// when the callback returns) and queues it with the session id; the worker answers by that id.
//   json_server IP PORT        (stop it with Ctrl-C)
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "VeskNet/HttpServer.h"

using namespace Vesk::Net;

namespace {

// The state of one request, kept until it is answered.
struct Job {
    long session = 0;
    std::string method;
    std::string path;
    std::string body;
};

std::mutex mutex;
std::condition_variable wake;
std::deque<Job> jobs;
bool stopping = false;

// Runs on one of the server's eight threads: quick, never blocking.
void OnRequest(long session, HttpServerRecv& request) {
    Job job{session, request.method, request.path, std::string(request.body ? request.body : "", request.bodyLen)};
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
    wake.notify_one();
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void Work() {
    unsigned long answered = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();

        const std::string json = "{\"request\":" + std::to_string(++answered) + ",\"method\":" + Quoted(job.method) +
                                 ",\"path\":" + Quoted(job.path) + ",\"bodyBytes\":" + std::to_string(job.body.size()) +
                                 "}\n";
        HttpResponse response;
        response.status = 200;
        response.contentType = "application/json";
        // The synchronous reply waits until the answer is written: right for a thread of the host's own.
        const int result = HttpServerSyncSend(job.session, response, json.size(), json.data());
        if (result != 0) std::fprintf(stderr, "session %ld: reply failed with %d\n", job.session, result);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IP PORT\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so that only the wait below takes Ctrl-C or SIGTERM.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::thread worker(Work);
    long handle = 0;
    const int started =
        CHttpServer::StartHttpServer(handle, argv[1], static_cast<unsigned short>(std::atoi(argv[2])), &OnRequest);
    if (started == 0) {
        std::printf("listening on %s:%s, server %ld\n", argv[1], argv[2], handle);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&signals, &signal);
        CHttpServer::StopServer(handle);
    } else {
        std::fprintf(stderr, "start failed: %d\n", started);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
    return started == 0 ? 0 : 1;
}
