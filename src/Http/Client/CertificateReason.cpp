/*
 * Turns a failed TLS handshake into words for the log. While certificates are checked, Note()
 * keeps the details of the first failure, and Text() later prints them. IsCertificateRefused()
 * tells a refused certificate from other TLS errors, which TlsFailureWords() describes.
 */
#include "Http/Client/CertificateReason.h"

#include <openssl/err.h>
#include <boost/asio/ssl/error.hpp>

namespace Vesk::Net {

std::string CertificateSubject(X509* certificate) {
    char subject[256] = {0};
    if (certificate != nullptr) X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
    return subject;
}

void CertificateReason::Note(bool preverified, X509_STORE_CTX* context) {
    // Once a failure is noted, later calls change nothing until Reset().
    if (preverified || noted_ || context == nullptr) return;
    noted_ = true;
    error_ = X509_STORE_CTX_get_error(context);
    depth_ = X509_STORE_CTX_get_error_depth(context);
    // The subject is copied as text because the certificate belongs to the context and may be gone
    // when Text() runs.
    subject_ = CertificateSubject(X509_STORE_CTX_get_current_cert(context));
}

std::string CertificateReason::Text(const SSL* ssl) const {
    // With nothing noted and a null ssl this gives "ok (verify error 0)".
    const long error = noted_ ? error_ : (ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK);
    std::string text =
        std::string(X509_verify_cert_error_string(error)) + " (verify error " + std::to_string(error) + ")";
    if (noted_) text += ", depth:" + std::to_string(depth_) + ", subject:" + subject_;
    return text;
}

namespace {

// The packed OpenSSL error that the networking library carries as an int.
unsigned long PackedError(const boost::system::error_code& error) { return static_cast<unsigned int>(error.value()); }

}  // namespace

bool IsCertificateRefused(const boost::system::error_code& error) {
    if (error.category() != boost::asio::error::get_ssl_category()) return false;
    const unsigned long packed = PackedError(error);
    return ERR_GET_LIB(packed) == ERR_LIB_SSL && ERR_GET_REASON(packed) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

std::string TlsFailureWords(const boost::system::error_code& error) {
    if (error.category() != boost::asio::error::get_ssl_category()) return error.message();
    const unsigned long packed = PackedError(error);
    // Tested first, since a system error holds an errno as its reason, for which
    // ERR_reason_error_string() has no text.
    if (ERR_SYSTEM_ERROR(packed)) {
        return boost::system::system_category().message(ERR_GET_REASON(packed)) + " (system library)";
    }
    const char* reason = ERR_reason_error_string(packed);
    if (reason == nullptr) return error.message();
    const char* library = ERR_lib_error_string(packed);
    return library != nullptr ? std::string(reason) + " (" + library + ")" : std::string(reason);
}

}  // namespace Vesk::Net
