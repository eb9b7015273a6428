/*
 * Runs a private nginx from a generated configuration whose files, logs and temporary paths all
 * lie in the peer's own directory. The constructor picks the ports, writes the configuration,
 * waits for the listeners and empties the access log. Tests then place content under www with
 * Serve or ServeSized and read back through Access which connection carried each request.
 */
#include "support/NginxPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace VeskTest {

NginxPeer::NginxPeer(const Options& options) {
    ::mkdir(dir_.File("www").c_str(), 0755);
    ::mkdir(dir_.File("tmp").c_str(), 0755);
    port_ = FreePort();
    // Port 0 stands for no TLS: the second server block and its wait are both skipped.
    tls_port_ = options.certificate.empty() ? 0 : FreePort();
    const std::string d = dir_.path();
    std::ostringstream conf;
    // Access reads the log_format fields back in this order, split at spaces, so the two must
    // change together. nginx logs "-" for a missing server name, which keeps the later field in
    // place.
    conf << "worker_processes 1;\n"
         << "error_log " << d << "/error.log info;\n"
         << "pid " << d << "/nginx.pid;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format vesk '$connection $connection_requests $ssl_server_name $request_uri';\n"
         << "  access_log " << d << "/access.log vesk;\n"
         << "  client_body_temp_path " << d << "/tmp/body;\n"
         << "  proxy_temp_path " << d << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/tmp/scgi;\n"
         << "  keepalive_timeout " << options.keepalive_timeout_s << "s;\n"
         << "  keepalive_requests 100000;\n"
         << "  default_type text/plain;\n"
         << "  root " << d << "/www;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    listen [::1]:" << port_ << ";\n"
         << "    location /close { keepalive_timeout 0; }\n"
         << "  }\n";
    if (tls_port_ != 0) {
        conf << "  server {\n"
             << "    listen 127.0.0.1:" << tls_port_ << " ssl;\n"
             << "    listen [::1]:" << tls_port_ << " ssl;\n"
             << "    ssl_certificate " << options.certificate << ";\n"
             << "    ssl_certificate_key " << options.key << ";\n"
             << "    location /close { keepalive_timeout 0; }\n"
             << "  }\n";
    }
    conf << "}\n";
    dir_.Write("nginx.conf", conf.str());
    // With "daemon off" nginx stays in the foreground, so the process started here is the master
    // itself and not a parent that exits at once.
    ok_ = process_.StartAndWait({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"}, "127.0.0.1",
                                port_, std::chrono::seconds(15), d + "/stderr.log");
    // The wait above covers the plain port alone, so the TLS listener gets its own.
    if (ok_ && tls_port_ != 0) ok_ = WaitForAccept("127.0.0.1", tls_port_, std::chrono::seconds(10));
    // The probes of the start-up wait are not requests; start the log afresh.
    if (ok_) (void)::truncate((d + "/access.log").c_str(), 0);
}

void NginxPeer::Serve(const std::string& name, const std::string& content) const {
    dir_.Write("www/" + name, content);
    ::chmod(WwwFile(name).c_str(), 0644);
}

// Growing an empty file with truncate gives the requested size as zero bytes without writing them,
// so large bodies cost little time or disk space.
void NginxPeer::ServeSized(const std::string& name, unsigned long long size) const {
    { std::ofstream create(WwwFile(name), std::ios::binary); }
    (void)::truncate(WwwFile(name).c_str(), static_cast<off_t>(size));
    ::chmod(WwwFile(name).c_str(), 0644);
}

// Polls until at least count lines are logged, because a client can have its reply before nginx
// writes the line. On timeout it returns what is there, possibly fewer, so callers must check the
// size.
std::vector<NginxAccess> NginxPeer::Access(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<NginxAccess> lines;
    for (;;) {
        // Each pass reads the log from its start; without clearing, earlier requests would be
        // counted again.
        lines.clear();
        std::istringstream text(ReadFile(dir_.File("access.log")));
        std::string line;
        while (std::getline(text, line)) {
            std::istringstream fields(line);
            NginxAccess access;
            fields >> access.connection >> access.requests >> access.server_name >> access.uri;
            lines.push_back(access);
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace VeskTest
