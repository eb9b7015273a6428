#include "Smtp/CurlReasons.h"

#include <openssl/opensslv.h>
#include <openssl/ssl.h>

#include <cstring>

namespace Vesk::Net {
namespace {

// The slot of a TLS context that leads its verify callback to the transfer's record.
int RefusalSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// Only an OpenSSL context of this library's major version may be handed to OpenSSL here.
bool CurlUsesOurOpenSsl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr) return false;
    const std::string expected = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    return std::strncmp(info->ssl_version, expected.c_str(), expected.size()) == 0;
}

int ObserveVerification(int preverified, X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) {
        auto* watch =
            static_cast<CurlReasons::CertificateWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), RefusalSlot()));
        if (watch != nullptr) watch->refusal.Observe(preverified != 0, context);
    }
    // OpenSSL's verdict stands.
    return preverified;
}

// libcurl's hook on the TLS context of each connection, called once libcurl has set it up:
// the same verify mode, with an observer as the callback (libcurl sets none of its own).
CURLcode WatchContext(CURL* /*curl*/, void* ssl_context, void* watch) {
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    if (SSL_CTX_get_verify_callback(context) != nullptr || RefusalSlot() < 0) return CURLE_OK;
    if (SSL_CTX_set_ex_data(context, RefusalSlot(), watch) == 1) {
        SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &ObserveVerification);
        static_cast<CurlReasons::CertificateWatch*>(watch)->watched = true;
    }
    return CURLE_OK;
}

}  // namespace

CurlReasons::CurlReasons(CURL* curl, bool tls) {
    (void)curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, buffer_);
    if (tls && CurlUsesOurOpenSsl()) {
        using ContextHook = CURLcode (*)(CURL*, void*, void*);
        const ContextHook hook = &WatchContext;
        if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, hook) == CURLE_OK) {
            (void)curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&watch_));
        }
    }
}

std::string CurlReasons::Said(CURLcode code) const {
    const std::string more(buffer_, strnlen(buffer_, sizeof(buffer_)));
    return more.empty() ? curl_easy_strerror(code) : more;
}

std::string CurlReasons::Words(CURLcode code) const {
    const std::string text = curl_easy_strerror(code);
    const std::string said = Said(code);
    return "curl error: " + text + (said != text ? " (" + said + ")" : "");
}

std::string CurlReasons::Refusal(CURLcode code) const {
    if (code != CURLE_PEER_FAILED_VERIFICATION) return "";
    if (watch_.refusal.refused()) return watch_.refusal.Describe();
    // OpenSSL accepted the chain, so libcurl refused the certificate by a check of its own (the
    // name), and its words say why. Its verify result is no help there: it reads 1,
    // "unspecified".
    if (watch_.watched) return watch_.refusal.DescribeServerCertificate(Said(code));
    return Said(code);
}

}  // namespace Vesk::Net
