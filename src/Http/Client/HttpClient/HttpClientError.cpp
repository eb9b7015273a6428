#include "Http/Client/HttpClient/HttpClientError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>

#include "platform/WinError.h"

namespace Vesk::Net {

HttpClient::Error ToHttpClientError(const boost::system::error_code& error) {
    const auto& category = error.category();
    if (category == boost::asio::error::get_ssl_category()) {
        const auto packed = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
        if (!ERR_SYSTEM_ERROR(packed) && ERR_GET_LIB(packed) == ERR_LIB_SSL) {
            const int reason = ERR_GET_REASON(packed);
            if (reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_WRONG_VERSION_NUMBER) {
                return kHttpClientTlsStreamFailure;
            }
            if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return kHttpClientCertVerifyFailed;
        }
    }
    if (error == boost::asio::ssl::error::stream_truncated) return kHttpClientTlsStreamFailure;
    if (Platform::IsSystemCategory(error) && error.value() == ETIMEDOUT) return kHttpClientTimedOut;
    return HttpClient::Error{3, Platform::ToWindowsError(error)};
}

bool IsStaleConnectionError(const boost::system::error_code& error) {
    if (error == boost::asio::ssl::error::stream_truncated) return true;
    switch (Platform::ToWindowsError(error)) {
        case 1:
        case 14:
        case Platform::kWsaConnectionAborted:
        case Platform::kWsaConnectionReset:
            return true;
        default:
            return false;
    }
}

std::ostream& operator<<(std::ostream& os, const HttpClient::Error& error) {
    os << "HttpClient::Error(module=" << error.module << ", code=" << error.code << ")";
    return os;
}

}  // namespace Vesk::Net
