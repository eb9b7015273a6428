/*
 * Gathers, over the verify callbacks of one handshake, the first refusal and the server
 * certificate's subject, then words them for the log. The first refusal stays until Clear, so an
 * object reused for another handshake needs that call first.
 */
#include "tls/CertificateRefusal.h"

#include <openssl/x509_vfy.h>

namespace Vesk::Net {

std::string VerifyErrorText(long error) {
    return std::string(X509_verify_cert_error_string(error)) + " (verify error " + std::to_string(error) + ")";
}

std::string OneLineSubject(X509* certificate) {
    char subject[256] = {0};
    // A null certificate leaves the buffer zeroed and gives an empty subject; a longer name is cut
    // to fit.
    if (certificate != nullptr) X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
    return subject;
}

void CertificateRefusal::Observe(bool preverified, X509_STORE_CTX* context) {
    const int depth = X509_STORE_CTX_get_error_depth(context);
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    // Depth 0 is the server's own certificate. Its subject is taken before the early return,
    // because a name check may reject a certificate that passed verification.
    if (depth == 0) server_subject_ = OneLineSubject(certificate);
    if (preverified || refused()) return;
    error_ = X509_STORE_CTX_get_error(context);
    // A refusal without an error code of its own still counts as one.
    if (error_ == X509_V_OK) error_ = X509_V_ERR_UNSPECIFIED;
    depth_ = depth;
    subject_ = OneLineSubject(certificate);
}

std::string CertificateRefusal::Describe() const {
    return VerifyErrorText(error_) + ", depth:" + std::to_string(depth_) + ", subject:" + subject_;
}

std::string CertificateRefusal::DescribeServerCertificate(const std::string& reason) const {
    return reason + ", depth:0, subject:" + server_subject_;
}

}  // namespace Vesk::Net
