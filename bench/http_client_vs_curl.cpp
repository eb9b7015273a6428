// Keep-alive loop of small GETs on one connection against one nginx: HttpClient::SendRequest
// side by side with a reused libcurl easy handle doing the same requests.
//
// usage: http_client_vs_curl [requests per round (20000)] [rounds (5)]
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "VeskNet/HttpClient.h"

#include "BenchSupport.h"

namespace {
using Clock = std::chrono::steady_clock;

// Measures keep-alive GETs per second of two HTTP clients against the same nginx. The Nginx object
// writes a config and a document into a temporary directory, forks the server on the port FreePort
// found and waits until it accepts. main then runs RunVesk and RunCurl in turn, first as warm-up
// and then once per round, prints the rates, appends them through CsvRow and keeps sums and bests.
// The client object and the curl handle live across the rounds, so connections opened in the
// warm-up can be reused.
unsigned short FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The port was left 0 for bind, so the kernel picked a free one; getsockname reads back which.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

using Bench::Accepts;

// One nginx worker serving a small file, started and stopped by pid.
class Nginx {
public:
    Nginx() {
        char pattern[] = "/tmp/vesknet-bench-XXXXXX";
        // mkdtemp fills in the X characters in place and creates the directory with mode 0700. The
        // chmod calls open it to other users: nginx started as root runs its worker under another
        // account, which must still reach small.txt.
        dir_ = ::mkdtemp(pattern);
        ::chmod(dir_.c_str(), 0755);
        ::mkdir((dir_ + "/www").c_str(), 0755);
        std::ofstream(dir_ + "/www/small.txt") << std::string(64, 's');
        ::chmod((dir_ + "/www/small.txt").c_str(), 0644);
        port_ = FreePort();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx is forked to read it. keepalive_requests is far above what a run
        // needs (200 + 5 * 20000 = 100200 per client by default), or nginx would close the
        // connection midway and reconnects would be timed too.
        std::ofstream(dir_ + "/nginx.conf")
            << "worker_processes 1;\nerror_log " << dir_ << "/error.log;\npid " << dir_ << "/nginx.pid;\n"
            << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  keepalive_requests 10000000;\n"
            << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
            << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
            << "  scgi_temp_path " << dir_ << "/scgi;\n"
            << "  server { listen 127.0.0.1:" << port_ << "; root " << dir_ << "/www; }\n}\n";
        pid_ = ::fork();
        // "daemon off" keeps nginx in the forked process, so pid_ is the one to signal and wait
        // for. execl returns only on failure; _exit then ends the child without running the
        // parent's destructors or flushing its copied stdio buffers.
        if (pid_ == 0) {
            const std::string conf = dir_ + "/nginx.conf";
            ::execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Sleeps at most 300 * 20 ms = 6 s in total, then goes on whether or not the port accepts.
        for (int i = 0; i < 300 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Waits for nginx to end before deleting the directory, which holds its log, pid file and temp
    // paths.
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small.txt"; }

private:
    std::string dir_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// Reporting the full size as handled lets the transfer go on; a smaller number makes libcurl abort
// it. Without a write callback libcurl would print the bodies to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

double RunVesk(Vesk::Net::HttpClient& client, const std::string& url, int requests) {
    // Parsed once, outside the timed part. The request, response and error objects are built anew
    // inside the loop and do count.
    const Vesk::Net::URL target(url);
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        Vesk::Net::CHttpClientRequest request("GET", target);
        Vesk::Net::CHttpClientResponse response;
        Vesk::Net::HttpClient::Error error;
        if (!client.SendRequest(request, &response, &error) || response.GetStatusCode() != 200) {
            std::fprintf(stderr, "HttpClient request failed: module %d code %d\n", error.module, error.code);
            std::exit(1);
        }
    }
    // Requests divided by elapsed seconds: 20000 requests in 0.5 s give 40000.
    return requests / std::chrono::duration<double>(Clock::now() - start).count();
}

double RunCurl(CURL* curl, int requests) {
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        // libcurl reports CURLE_OK for an HTTP error page as well, so the status has to be checked
        // separately.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200) {
            std::fprintf(stderr, "libcurl request failed: %s\n", curl_easy_strerror(code));
            std::exit(1);
        }
    }
    return requests / std::chrono::duration<double>(Clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    Nginx nginx;
    const std::string url = nginx.Url();

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    Vesk::Net::HttpClient client;

    // Warm both connections up, then alternate so that neither gets the quieter moments.
    RunVesk(client, url, 200);
    RunCurl(curl, 200);
    double vesk_best = 0, curl_best = 0, vesk_sum = 0, curl_sum = 0;
    for (int round = 0; round < rounds; ++round) {
        const double v = RunVesk(client, url, requests);
        const double c = RunCurl(curl, requests);
        std::printf("round %d: HttpClient %.0f req/s, libcurl %.0f req/s\n", round + 1, v, c);
        Bench::CsvRow("http_client", "keep-alive GET", round + 1, "vesknet", "req/s", v);
        Bench::CsvRow("http_client", "keep-alive GET", round + 1, "libcurl", "req/s", c);
        vesk_best = std::max(vesk_best, v);
        curl_best = std::max(curl_best, c);
        vesk_sum += v;
        curl_sum += c;
    }
    std::printf("HttpClient: %.0f req/s (best %.0f)\n", vesk_sum / rounds, vesk_best);
    std::printf("libcurl:    %.0f req/s (best %.0f)\n", curl_sum / rounds, curl_best);
    // Both sums cover the same number of rounds, so their ratio equals the ratio of the means.
    std::printf("ratio HttpClient/libcurl: %.3f (best %.3f)\n", vesk_sum / curl_sum, vesk_best / curl_best);

    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return 0;
}
