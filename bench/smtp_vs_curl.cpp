// Mails per second to a local sink: CSmtpSendMail::SendMail (compose, then one libcurl
// transfer) side by side with a plain libcurl SMTP upload of the same composed bytes, a new
// easy handle per mail on both sides, interleaved mail by mail. Each mail carries a 100 KiB
// file attachment. Besides mails per second it prints the CPU time of the sending thread per
// mail on each side.
//
// usage: smtp_vs_curl [mails per side (1000)] [rounds (5)] [sink: native|aiosmtpd (native)]
//
// The native sink is a minimal SMTP server in this program (one thread per connection); the
// aiosmtpd sink is Debian's python3-aiosmtpd, started and stopped by pid.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Smtp/SmtpSendMailAccess.h"
#include "VeskNet/Smtp.h"

#include "BenchSupport.h"

// Main starts one of two local sinks, composes a mail once through SmtpSendMailAccess, then
// alternates CSmtpSendMail::SendMail with CurlSend and times both from the same thread. NativeSink
// serves each connection on a detached thread running ServeSmtp, while AiosmtpdSink runs a Python
// child process; both find their port through ListenOnLoopback. Because the sinks work on other
// threads or in another process, ThreadCpu sees only the sending side. The composed bytes and the
// recipient list handed to CurlSend have to match what MakeMail sets up, or the two sides would no
// longer do the same work.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// CPU seconds of the calling thread (the kernel's accounting, as in /proc/thread-self/stat, but
// in nanoseconds): the sink runs on threads of its own, so this is each side's own work.
double ThreadCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads back
// which one. On failure the result is -1 and *port keeps its old value.
int ListenOnLoopback(unsigned short* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

using Bench::Accepts;

bool SendAll(int fd, const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        // send may take only part of the text, so the loop moves on by what was taken until
        // nothing is left.
        const ssize_t n = ::send(fd, text, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The least an SMTP server does for libcurl: greeting, 250 to every command, 354 to DATA and
// 250 after the final dot, 221 to QUIT.
void ServeSmtp(int fd) {
    std::string buffer;
    // The connection is in one of two states: reading commands line by line, or skipping mail data
    // up to the final dot. The buffer carries incomplete input over from one recv to the next in
    // both.
    bool in_data = false;
    char chunk[65536];
    if (!SendAll(fd, "220 sink\r\n")) {
        ::close(fd);
        return;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        bool quit = false;
        // One recv can bring several commands, or the end of the data together with the next
        // command, so this loop goes on until what is left in the buffer is incomplete.
        for (;;) {
            if (in_data) {
                const std::size_t end = buffer.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    // The end mark is five bytes long, so at most its first four can already be
                    // here. Keeping just those lets a mark split over two reads be found, and the
                    // buffer does not grow with the size of the mail.
                    if (buffer.size() > 4) buffer.erase(0, buffer.size() - 4);
                    break;
                }
                // Only the data and its end mark go; a QUIT that arrived in the same read stays
                // and is handled as a command.
                buffer.erase(0, end + 5);
                in_data = false;
                if (!SendAll(fd, "250 OK\r\n")) quit = true;
                continue;
            }
            const std::size_t end = buffer.find("\r\n");
            if (end == std::string::npos) break;
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            if (line.compare(0, 4, "DATA") == 0) {
                in_data = true;
                // The data follows "\r\n": keep the search able to see a dot on the first line.
                buffer.insert(0, "\r\n");
                quit = !SendAll(fd, "354 go on\r\n");
            } else if (line.compare(0, 4, "QUIT") == 0) {
                SendAll(fd, "221 bye\r\n");
                quit = true;
            } else {
                // This one-line reply also answers EHLO, so the sink offers no extensions.
                quit = !SendAll(fd, "250 OK\r\n");
            }
            if (quit) break;
        }
        if (quit) break;
    }
    ::close(fd);
}

class NativeSink {
public:
    NativeSink() {
        listener_ = ListenOnLoopback(&port_);
        // The thread starts in the constructor body, after the member initializers have run, so it
        // finds listener_ and stop_ already set.
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (stop_) return;
                    continue;
                }
                // ServeSmtp owns the descriptor from here and closes it on every path. The thread
                // is detached, so the destructor does not wait for open connections.
                std::thread(ServeSmtp, fd).detach();
            }
        });
    }
    ~NativeSink() {
        // The order matters: stop_ is set first so that the accept which shutdown makes fail sees
        // it and returns, and the listener is closed only after the join, when the thread no
        // longer uses the descriptor.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    unsigned short port() const { return port_; }

private:
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// aiosmtpd with a handler that accepts and drops every mail.
class AiosmtpdSink {
public:
    AiosmtpdSink() {
        // The listener serves only to learn a free port number. It is closed again so that the
        // child can bind the same port, which it gets as its argument.
        const int fd = ListenOnLoopback(&port_);
        ::close(fd);
        const std::string script =
            "import asyncio,sys\n"
            "from aiosmtpd.smtp import SMTP\n"
            "class Drop:\n"
            "    async def handle_DATA(self, server, session, envelope):\n"
            "        return '250 OK'\n"
            "loop = asyncio.new_event_loop()\n"
            "asyncio.set_event_loop(loop)\n"
            "loop.run_until_complete(loop.create_server(lambda: SMTP(Drop(), hostname='sink', loop=loop), "
            "'127.0.0.1', int(sys.argv[1])))\n"
            "loop.run_forever()\n";
        // argv holds plain pointers into script and port, so both strings have to outlive the
        // posix_spawn call.
        const std::string port = std::to_string(port_);
        const char* argv[] = {"/usr/bin/python3", "-c", script.c_str(), port.c_str(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        // Python needs time to start, so this polls until the port accepts, for up to 300 pauses
        // of 20 ms, about 6 seconds. Main checks the port again and reports a sink that never came
        // up.
        for (int i = 0; i < 300 && pid_ > 0 && !Accepts(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~AiosmtpdSink() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting for the child after the signal reaps it, so no zombie process is left behind.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    unsigned short port() const { return port_; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

struct Upload {
    const std::string* data;
    std::size_t offset;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    // The copy is limited to what is left of the message. At the end n is 0, which libcurl takes
    // as the end of the upload.
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// What a host writes with plain libcurl to send composed bytes.
bool CurlSend(unsigned short port, const std::string& message, const std::vector<std::string>& recipients) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    const std::string url = "smtp://127.0.0.1:" + std::to_string(port);
    curl_slist* list = nullptr;
    for (const auto& r : recipients) list = curl_slist_append(list, r.c_str());
    // libcurl copies the URL string but keeps only pointers to upload and to the recipient list,
    // so both have to stay valid until curl_easy_perform has returned.
    Upload upload{&message, 0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "sender@example.test");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, list);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return code == CURLE_OK;
}

Vesk::Net::CSmtpSendMail MakeMail(unsigned short port, const std::string& attachment) {
    Vesk::Net::CSmtpSendMail mail;
    mail.SetSmtpServer("", "", "127.0.0.1", port);
    mail.SetSendMail("sender@example.test");
    mail.AddRecvMail({"to@example.test"});
    mail.AddCCRecvMail({"cc@example.test"});
    mail.SetSubject("Benchmark mail with an attachment");
    mail.SetBodyContent("Hello,\r\nthe report is attached.\r\n");
    mail.AddAttachment(attachment);
    return mail;
}

}  // namespace

int main(int argc, char** argv) {
    const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string sink_kind = argc > 3 ? argv[3] : "native";
    // Integer division drops the remainder: 1003 mails in 5 rounds give 200 per round, 1000 in
    // all. With fewer mails than rounds each round still sends one, so 3 mails in 5 rounds become
    // 5.
    const int per_round = std::max(1, mails / rounds);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vesknet-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string attachment = dir + "/report.bin";
    {
        std::string data(100 * 1024, '\0');
        unsigned x = 7;
        // The fixed seed gives the same attachment on every run, so runs stay comparable. Unsigned
        // arithmetic wraps by definition: the first x is 3429651764, which shifted right by 16 is
        // 52332, and its low byte, 108, becomes the first byte of the file.
        for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the mail is composed from it.
        std::ofstream(attachment, std::ios::binary) << data;
    }

    std::unique_ptr<NativeSink> native;
    std::unique_ptr<AiosmtpdSink> aiosmtpd;
    unsigned short port = 0;
    if (sink_kind == "aiosmtpd") {
        aiosmtpd = std::make_unique<AiosmtpdSink>();
        port = aiosmtpd->port();
    } else {
        native = std::make_unique<NativeSink>();
        port = native->port();
    }
    if (!Accepts(port)) {
        std::fprintf(stderr, "the %s sink does not accept\n", sink_kind.c_str());
        return 1;
    }

    Vesk::Net::CSmtpSendMail mail = MakeMail(port, attachment);
    Vesk::Net::SmtpSendMailAccess::CreatMessage(mail);
    // This is a copy taken once, so the libcurl side uploads finished bytes and carries no
    // composing cost in its times.
    const std::string composed = Vesk::Net::SmtpSendMailAccess::Message(mail);
    const std::vector<std::string> recipients = {"to@example.test", "cc@example.test"};

    // The composer alone.
    const auto compose_start = Clock::now();
    for (int i = 0; i < per_round; ++i) Vesk::Net::SmtpSendMailAccess::CreatMessage(mail);
    const double compose_us =
        std::chrono::duration<double, std::micro>(Clock::now() - compose_start).count() / per_round;

    std::printf("sink %s, %d mails per side in %d rounds, message %zu bytes, composer alone %.1f us/mail\n",
                sink_kind.c_str(), per_round * rounds, rounds, composed.size(), compose_us);
    std::printf("%-6s %14s %14s %8s %12s %12s\n", "round", "SendMail/s", "libcurl/s", "ratio", "SendMail cpu",
                "libcurl cpu");
    double total_vesk = 0, total_curl = 0, best_vesk = 0, best_curl = 0, cpu_vesk_total = 0, cpu_curl_total = 0;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved mail by mail, so that other load on the machine falls on both sides alike.
        double vesk_s = 0, curl_s = 0, vesk_cpu = 0, curl_cpu = 0;
        for (int i = 0; i < per_round; ++i) {
            auto start = Clock::now();
            // Each side's wall time includes exactly one ThreadCpu call, this one for SendMail and
            // the one after middle for libcurl, so the cost of measuring falls on both equally.
            const double cpu_start = ThreadCpu();
            failures += mail.SendMail() ? 0 : 1;
            const auto middle = Clock::now();
            const double cpu_middle = ThreadCpu();
            failures += CurlSend(port, composed, recipients) ? 0 : 1;
            vesk_s += std::chrono::duration<double>(middle - start).count();
            curl_s += std::chrono::duration<double>(Clock::now() - middle).count();
            vesk_cpu += cpu_middle - cpu_start;
            curl_cpu += ThreadCpu() - cpu_middle;
        }
        // A ratio above 1 means SendMail was faster. With 200 mails in 0.25 s against 0.20 s, the
        // rates are 800 and 1000 and the ratio is 0.8.
        const double vesk_rate = per_round / vesk_s, curl_rate = per_round / curl_s;
        std::printf("%-6d %14.0f %14.0f %8.3f %9.1f us %9.1f us\n", round + 1, vesk_rate, curl_rate,
                    vesk_rate / curl_rate, vesk_cpu / per_round * 1e6, curl_cpu / per_round * 1e6);
        Bench::CsvRow("smtp", sink_kind + " sink", round + 1, "vesknet", "cpu us/mail", vesk_cpu / per_round * 1e6);
        Bench::CsvRow("smtp", sink_kind + " sink", round + 1, "libcurl", "cpu us/mail", curl_cpu / per_round * 1e6);
        cpu_vesk_total += vesk_cpu;
        cpu_curl_total += curl_cpu;
        Bench::CsvRow("smtp", sink_kind + " sink", round + 1, "vesknet", "mails/s", vesk_rate);
        Bench::CsvRow("smtp", sink_kind + " sink", round + 1, "libcurl", "mails/s", curl_rate);
        total_vesk += vesk_s;
        total_curl += curl_s;
        best_vesk = std::max(best_vesk, vesk_rate);
        best_curl = std::max(best_curl, curl_rate);
    }
    // All mails over all the time, not the average of the round rates, so a slow round weighs in
    // with its full duration.
    const double mean_vesk = per_round * rounds / total_vesk, mean_curl = per_round * rounds / total_curl;
    std::printf("mean   %14.0f %14.0f %8.3f\n", mean_vesk, mean_curl, mean_vesk / mean_curl);
    std::printf("best   %14.0f %14.0f\n", best_vesk, best_curl);
    std::printf("cpu of the sending thread per mail: SendMail %.1f us, libcurl %.1f us\n",
                cpu_vesk_total / (per_round * rounds) * 1e6, cpu_curl_total / (per_round * rounds) * 1e6);
    // With 1000 mails per side taking 1.25 s and 1.00 s in total, this prints 250.0 us and 25.0 %.
    // Both figures are negative when SendMail was the faster side.
    std::printf("time added per mail: %.1f us (%.1f %% of libcurl's own)\n",
                (total_vesk - total_curl) / (per_round * rounds) * 1e6, (total_vesk / total_curl - 1) * 100);
    std::printf("failed sends: %d\n", failures);
    std::remove(attachment.c_str());
    ::rmdir(dir.c_str());
    curl_global_cleanup();
    // Sends that failed are included in the times above, so the exit status tells a calling script
    // whether every send succeeded.
    return failures == 0 ? 0 : 1;
}
