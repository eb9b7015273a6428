#pragma once

#include <openssl/x509.h>

#include <string>

namespace Vesk::Net {

// Why the verification of a server certificate failed: OpenSSL's verify error and the depth
// and subject of the certificate it concerns. A verify callback fills it during a handshake;
// it is read when the handshake has failed, since the failed handshake's own error says only
// "certificate verify failed".
class CertificateRefusal {
public:
    void Clear() { *this = CertificateRefusal(); }
    // For each certificate the handshake checks: keeps the first refusal, and the subject of
    // the server's own certificate.
    void Observe(bool preverified, X509_STORE_CTX* context);
    bool refused() const { return error_ != X509_V_OK; }
    // "certificate has expired (verify error 10), depth:0, subject:/CN=localhost"
    std::string Describe() const;
    // A reason found by someone other than OpenSSL's verification (a name check of its own)
    // about the server's own certificate, in the same form.
    std::string DescribeServerCertificate(const std::string& reason) const;

private:
    int error_ = X509_V_OK;
    int depth_ = -1;
    std::string subject_;
    std::string server_subject_;
};

// OpenSSL's text for a verify error with its number: "certificate has expired (verify error 10)".
std::string VerifyErrorText(long error);

// The subject in OpenSSL's one-line form, as the "Verifying" lines print it (at most 255
// characters).
std::string OneLineSubject(X509* certificate);

}  // namespace Vesk::Net
