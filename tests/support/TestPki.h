#pragma once

#include <string>

#include "support/Peer.h"

namespace VeskTest {

// Test certificates made by openssl in a temporary directory (P-256, SHA-256):
//   ca.crt / ca.key              a test root
//   server.crt / server.key      for localhost, 127.0.0.1 and ::1, issued by the test root
//   other-name.crt / .key        for other.invalid only, issued by the test root
//   other-ca.crt                 a second, unrelated root
//   self-signed.crt / .key       a self-signed certificate for localhost
class TestPki {
public:
    TestPki();
    bool ok() const { return ok_; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    const std::string& error() const { return error_; }
    // One more server certificate name.crt / name.key, e.g. for another loopback address
    // (alt_names "IP:127.0.0.2").
    bool MakeLeaf(const std::string& name, const std::string& issuer, const std::string& subject,
                  const std::string& alt_names);
    // The same, valid only on 1 and 2 January 2000 (openssl ca with a start and end date);
    // false, with error(), where the local openssl cannot date a certificate so.
    bool MakeExpiredLeaf(const std::string& name, const std::string& issuer, const std::string& subject,
                         const std::string& alt_names);

private:
    bool Run(const std::vector<std::string>& argv);
    bool MakeRoot(const std::string& name, const std::string& subject);

    TempDir dir_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace VeskTest
