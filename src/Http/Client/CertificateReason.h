#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/system/error_code.hpp>

#include <string>

namespace Vesk::Net {

// The subject of a certificate in OpenSSL's one-line form, cut to 255 characters as the
// "Verifying" lines have always printed it; empty for no certificate.
std::string CertificateSubject(X509* certificate);

// Why a TLS client refused the server's certificate, in OpenSSL's words. The verify callback
// hands it every check; the first failure is the one the handshake ended on, since the
// callback keeps OpenSSL's verdict and OpenSSL stops there.
class CertificateReason {
public:
    // Before each handshake.
    void Reset() { noted_ = false; }
    void Note(bool preverified, X509_STORE_CTX* context);
    // "hostname mismatch (verify error 62), depth:0, subject:/CN=other.invalid"; with no failure
    // noted, what the connection's verify result says, without depth and subject.
    std::string Text(const SSL* ssl) const;

private:
    bool noted_ = false;
    long error_ = X509_V_OK;
    int depth_ = 0;
    std::string subject_;
};

// Whether a TLS error is OpenSSL's "certificate verify failed".
bool IsCertificateRefused(const boost::system::error_code& error);

// A TLS failure in words: OpenSSL's reason and library for its own errors ("wrong version
// number (SSL routines)"), the system's words for a system error it passed on, the error's own
// message for anything else ("stream truncated").
std::string TlsFailureWords(const boost::system::error_code& error);

}  // namespace Vesk::Net
