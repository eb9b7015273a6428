/*
 * Fills a server's TLS context from PEM files and keeps the process-wide pass phrase for encrypted
 * keys. The loader installs a callback before it reads the key; when OpenSSL calls back, the
 * callback fetches the pass phrase through the locked accessor. A failed load can leave the
 * context partly configured, so HttpsStart gives it up.
 */
#include "Http/Server/Listeners/ServerCertificate.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>

#include "log/LogLine.h"

namespace Vesk::Net {

namespace net = boost::asio;

namespace {

// The 2048-bit group of RFC 7919 (ffdhe2048).
constexpr char kDhParameters[] =
    "-----BEGIN DH PARAMETERS-----\n"
    "MIIBCAKCAQEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz\n"
    "+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a\n"
    "87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7\n"
    "YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi\n"
    "7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD\n"
    "ssbzSibBsu/6iGtCOGEoXJf//////////wIBAg==\n"
    "-----END DH PARAMETERS-----\n";

// Covers TLS 1.2 and below, as OpenSSL configures TLS 1.3 suites separately. An entry with !
// removes its ciphers for good.
constexpr char kCipherList[] = "HIGH:MEDIUM:!aNULL:!MD5:!RC4:!3DES:!IDEA";

// Guards the string behind Passphrase(), which a setter may replace while another thread loads a
// key.
std::mutex passphraseMutex;

// Hands out a reference, so callers hold passphraseMutex for as long as they use it.
std::string& Passphrase() {
    // The environment is read on the first call only, even when that call comes from the setter,
    // which then overwrites the value.
    static std::string passphrase = [] {
        const char* set = std::getenv("VESKNET_SERVER_KEY_PASSPHRASE");
        return std::string(set != nullptr ? set : "plum");
    }();
    return passphrase;
}

// Called by OpenSSL while it reads an encrypted key. A pass phrase that does not fit OpenSSL's
// buffer (with its terminating zero) fails the load rather than being cut or overrunning it.
int PassphraseCallback(char* buffer, int size, int, void*) {
    const std::string passphrase = ServerKeyPassphrase();
    // Equality fails too, since the zero needs a byte: with size 8, seven characters fit and eight
    // do not.
    if (size <= 0 || passphrase.size() >= static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase.c_str(), passphrase.size() + 1);
    return static_cast<int>(passphrase.size());
}

// Takes the oldest entry off the thread's OpenSSL error queue; the callers clear the rest.
boost::system::error_code FirstQueuedError() {
    return boost::system::error_code(static_cast<int>(ERR_get_error()), net::error::get_ssl_category());
}

}  // namespace

std::string ServerKeyPassphrase() {
    std::lock_guard<std::mutex> lock(passphraseMutex);
    return Passphrase();
}

void SetServerKeyPassphrase(std::string passphrase) {
    std::lock_guard<std::mutex> lock(passphraseMutex);
    Passphrase() = std::move(passphrase);
}

// File trouble returns false, but use_tmp_dh reports failure by throwing, so callers need a catch
// as well.
bool load_server_certificate(net::ssl::context& context, const std::string& certFile, const std::string& keyFile) {
    if (certFile.empty() || keyFile.empty()) return false;
    SSL_CTX* native = context.native_handle();
    // The callback's user data stays unset: the context frees the one of its own callbacks.
    SSL_CTX_set_default_passwd_cb(native, &PassphraseCallback);
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                        net::ssl::context::single_dh_use);
    // Errors left by earlier OpenSSL calls on this thread would otherwise be logged as this one's.
    ERR_clear_error();
    if (SSL_CTX_use_certificate_file(native, certFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        VESK_LOG(ERROR) << "load cert failed:" << FirstQueuedError();
        ERR_clear_error();
        return false;
    }
    ERR_clear_error();
    // Loaded after the certificate, so OpenSSL also rejects a key that does not match it.
    if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        VESK_LOG(ERROR) << "load cert failed:" << FirstQueuedError();
        ERR_clear_error();
        return false;
    }
    // The length leaves out the literal's terminating zero.
    context.use_tmp_dh(net::buffer(kDhParameters, sizeof(kDhParameters) - 1));
    SSL_CTX_set_cipher_list(native, kCipherList);
    return true;
}

}  // namespace Vesk::Net
