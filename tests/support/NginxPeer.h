#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/Peer.h"

namespace VeskTest {

// One access-log line: "$connection $connection_requests $ssl_server_name $request_uri".
struct NginxAccess {
    std::string connection;
    int requests = 0;
    std::string server_name;  // "-" when none was sent
    std::string uri;
};

// nginx (Debian nginx-light) on 127.0.0.1 and ::1 with a plain and, when certificates are
// given, a TLS server on free ports, serving files from www/.
class NginxPeer {
public:
    struct Options {
        std::string certificate;  // empty: no TLS server
        std::string key;
        int keepalive_timeout_s = 60;
    };

    explicit NginxPeer(const Options& options);
    NginxPeer() : NginxPeer(Options{}) {}
    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    unsigned short tls_port() const { return tls_port_; }
    // Writes a file that nginx serves as /name.
    void Serve(const std::string& name, const std::string& content) const;
    // A file of the given size (sparse, zero bytes) served as /name.
    void ServeSized(const std::string& name, unsigned long long size) const;
    std::string WwwFile(const std::string& name) const { return dir_.File("www/" + name); }
    // Waits until the access log has at least count lines, then returns them all.
    std::vector<NginxAccess> Access(std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string ErrorLog() const { return ReadFile(dir_.File("error.log")); }

private:
    TempDir dir_;
    PeerProcess process_;
    unsigned short port_ = 0;
    unsigned short tls_port_ = 0;
    bool ok_ = false;
};

}  // namespace VeskTest
