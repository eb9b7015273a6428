#pragma once

#include <curl/curl.h>

#include <string>

#include "tls/CertificateRefusal.h"

namespace Vesk::Net {

// What libcurl can tell about a failed transfer beyond its code: its text for the code, what
// it wrote into its error buffer, and, when it refused the server certificate, why.
// Lives at least as long as the easy handle it watches, which writes into it until cleaned up.
class CurlReasons {
public:
    // Sets the handle's error buffer; with tls, also watches the certificate verification
    // where libcurl verifies with the same OpenSSL as this library (it verifies unchanged).
    CurlReasons(CURL* curl, bool tls);
    CurlReasons(const CurlReasons&) = delete;
    CurlReasons& operator=(const CurlReasons&) = delete;

    // "curl error: " libcurl's text for the code, then the error buffer in parentheses when it
    // holds more than that text.
    std::string Words(CURLcode code) const;
    // Why the server certificate was refused, with the depth and subject of the certificate
    // it concerns; empty unless the code says it was refused.
    std::string Refusal(CURLcode code) const;

    // What the verify callback found, and whether it could be installed.
    struct CertificateWatch {
        CertificateRefusal refusal;
        bool watched = false;
    };

private:
    // The error buffer, or libcurl's text for the code when the buffer is empty.
    std::string Said(CURLcode code) const;

    char buffer_[CURL_ERROR_SIZE] = {0};
    CertificateWatch watch_;
};

}  // namespace Vesk::Net
