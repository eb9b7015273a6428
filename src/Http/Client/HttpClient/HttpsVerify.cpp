#include <openssl/err.h>
#include <openssl/ssl.h>

#include <iostream>

#include "Http/Client/HttpClient/HttpClientError.h"
#include "Http/Client/HttpClient/HttpsClientConnection.h"
#include "log/LogLine.h"
#include "platform/SystemCertStore.h"

namespace Vesk::Net {
namespace ssl = boost::asio::ssl;

bool HttpsClientConnection::SetVerifyInfo(bool enable, const std::string& root_cert_path, HttpClient::Error* error) {
    boost::system::error_code code;
    if (!root_cert_path.empty()) {
        ERR_clear_error();
        if (SSL_CTX_load_verify_locations(ssl_context_.native_handle(), root_cert_path.c_str(), nullptr) != 1) {
            code.assign(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
        }
    } else if (!AddSystemCert(enable)) {
        // No store could be opened: nothing to verify against.
        SetError(error, kHttpClientCertVerifyFailed);
        return false;
    }
    if (!code) {
        stream_.set_verify_mode(ssl::verify_peer, code);
        // The stdout lines as they are, and what a refusal concerns for the failure line.
        if (!code) {
            stream_.set_verify_callback(
                [this](bool preverified, ssl::verify_context& context) {
                    refusal_.Observe(preverified, context.native_handle());
                    return VerifyCallback(preverified, context);
                },
                code);
        }
        if (!code) return true;
    }
    VESK_LOG(ERROR) << "Set Verify cert:" << root_cert_path << "failed, error: " << code;
    SetError(error, ToHttpClientError(code));
    return false;
}

bool HttpsClientConnection::AddSystemCert(bool /*enable*/) {
    X509_STORE* store = SSL_CTX_get_cert_store(ssl_context_.native_handle());
    bool any = false;
    for (const char* name : {"CA", "AuthRoot", "ROOT"}) {
        if (ReadAndLoadSystemCert(store, name)) any = true;
    }
    return any;
}

bool HttpsClientConnection::ReadAndLoadSystemCert(X509_STORE* store, const std::string& name) {
    if (store == nullptr) {
        VESK_LOG(ERROR) << "Read and load system cert failed, cert store is null.";
        return false;
    }
    const auto system_store = Platform::SystemCertStore::Open(name);
    if (!system_store) {
        VESK_LOG(ERROR) << "Read and load system cert failed, cert:" << name << " handle is null.";
        return false;
    }
    system_store->AddTo(store);
    return true;
}

bool HttpsClientConnection::VerifyCallback(bool preverified, ssl::verify_context& context) {
    X509_STORE_CTX* store_context = context.native_handle();
    const std::string subject = OneLineSubject(X509_STORE_CTX_get_current_cert(store_context));
    const int depth = X509_STORE_CTX_get_error_depth(store_context);
    std::cout << "Verifying " << subject << "\n"
              << "preverified:" << (preverified ? 1 : 0) << "\n"
              << "depth:" << depth << "\n"
              << std::flush;
    return preverified;
}

}  // namespace Vesk::Net
