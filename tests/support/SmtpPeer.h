#pragma once

#include <string>
#include <vector>

#include "support/Peer.h"

namespace VeskTest {

// One mail as the SMTP peer received and parsed it (tests/peers/smtp_peer.py).
struct ReceivedMail {
    struct Part {
        std::string content_type;
        std::string charset;    // "-" when none
        std::string file_name;  // decoded; "-" when none
        std::string data;       // the decoded bytes
    };
    std::string from;
    std::vector<std::string> recipients;
    bool tls = false;
    std::string auth;                  // "<mechanism> <login>" or "none"
    std::vector<std::string> headers;  // "Name: decoded value", in order
    std::vector<Part> parts;
    int defects = -1;
    std::string raw;  // the data as received

    // The decoded value of the first header of that name; "" when there is none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// aiosmtpd (Debian python3-aiosmtpd) on a loopback address, started for one test and
// stopped by pid.
class SmtpPeer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        unsigned short port = 0;   // 0: a free port
        std::string tls = "none";  // "none", "starttls" or "smtps"
        std::string certificate;
        std::string key;
        std::string login;      // "user:password"; empty: no AUTH offered
        std::string mechanism;  // the one mechanism offered, or both when empty
        bool auth_required = false;
        bool auth_require_tls = false;
        bool stall_data = false;  // never answers the data
        bool stall_quit = false;  // takes the mail, never answers QUIT
    };

    explicit SmtpPeer(const Options& options);
    bool ok() const { return ok_; }
    const std::string& host() const { return host_; }
    unsigned short port() const { return port_; }
    // The mails received so far, in order.
    std::vector<ReceivedMail> Mails() const;
    // EHLO and HELO lines seen so far, one per client that began a dialogue, and "quit" for
    // each QUIT.
    std::vector<std::string> Events() const;
    std::string Log() const { return ReadFile(dir_.File("peer.log")); }

private:
    TempDir dir_;
    PeerProcess process_;
    std::string host_;
    unsigned short port_ = 0;
    bool ok_ = false;
};

}  // namespace VeskTest
