#pragma once

#include <boost/system/error_code.hpp>

#include "VeskNet/HttpClient.h"

namespace Vesk::Net {

constexpr HttpClient::Error kHttpClientOk{0, 0};
constexpr HttpClient::Error kHttpClientException{1, -1};
constexpr HttpClient::Error kHttpClientInvalidInput{1, -2};
constexpr HttpClient::Error kHttpClientConnectDeadline{1, -3};
constexpr HttpClient::Error kHttpClientTimedOut{1, -5};
constexpr HttpClient::Error kHttpClientTlsStreamFailure{1, -6};
constexpr HttpClient::Error kHttpClientCertVerifyFailed{1, -7};

// The result record of an error code: TLS stream failures and certificate failures by
// OpenSSL library and reason, a system time-out, else module 3 with the value (the Windows
// number for system errors).
HttpClient::Error ToHttpClientError(const boost::system::error_code& error);

// Writes the record when there is one to write.
inline void SetError(HttpClient::Error* target, const HttpClient::Error& value) {
    if (target != nullptr) *target = value;
}

// True for a failed read that suggests the server had dropped a kept connection: end of
// stream, bad version, connection aborted or reset, or a TLS stream cut without notice.
bool IsStaleConnectionError(const boost::system::error_code& error);

}  // namespace Vesk::Net
