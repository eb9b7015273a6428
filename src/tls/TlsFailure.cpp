/*
 * Reads OpenSSL's packed error codes out of Boost error codes, to recognise a refused certificate
 * and to put a failure into words.
 */
#include "tls/TlsFailure.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/ssl/error.hpp>

namespace Vesk::Net {

namespace {

// The packed OpenSSL error that the networking library carries as an int.
unsigned long PackedError(const boost::system::error_code& error) { return static_cast<unsigned int>(error.value()); }

}  // namespace

bool IsCertificateRefused(const boost::system::error_code& error) {
    // Another category may use the same number with a different meaning, so only SSL errors are
    // unpacked. With OpenSSL 3, 0x0A000086 splits into library 20 (SSL) and reason 134,
    // certificate verify failed.
    if (error.category() != boost::asio::error::get_ssl_category()) return false;
    const unsigned long packed = PackedError(error);
    return ERR_GET_LIB(packed) == ERR_LIB_SSL && ERR_GET_REASON(packed) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

std::string TlsFailureWords(const boost::system::error_code& error) {
    if (error.category() != boost::asio::error::get_ssl_category()) return error.message();
    const unsigned long packed = PackedError(error);
    // A system error carries an errno as its reason, for which OpenSSL has no reason string, so
    // this case comes first.
    if (ERR_SYSTEM_ERROR(packed)) {
        return boost::system::system_category().message(ERR_GET_REASON(packed)) + " (system library)";
    }
    const char* reason = ERR_reason_error_string(packed);
    if (reason == nullptr) return error.message();
    const char* library = ERR_lib_error_string(packed);
    return library != nullptr ? std::string(reason) + " (" + library + ")" : std::string(reason);
}

}  // namespace Vesk::Net
