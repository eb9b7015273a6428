#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace Vesk::Platform {

// Stands in for the Windows system certificate stores: "ROOT" is the system trust store as
// OpenSSL finds it by default (the default certificate file, or the file named by
// SSL_CERT_FILE, and the default certificate directory, or SSL_CERT_DIR); "CA" and
// "AuthRoot" open as empty stores; any other name cannot be opened.
class SystemCertStore {
public:
    ~SystemCertStore();
    SystemCertStore(const SystemCertStore&) = delete;
    SystemCertStore& operator=(const SystemCertStore&) = delete;

    // Null when the store cannot be opened. The certificate file is parsed once per process
    // (again only when the file named by the environment changes).
    static std::shared_ptr<const SystemCertStore> Open(const std::string& name);

    // The certificate file that "ROOT" reads: the file named by SSL_CERT_FILE, or OpenSSL's
    // default file. For libraries that take a file name rather than a store.
    static std::string RootFile();

    // Adds every certificate (and the lookup directory, if any) to an OpenSSL store;
    // duplicates do no harm. Returns the number of certificates offered.
    std::size_t AddTo(X509_STORE* store) const;

private:
    SystemCertStore() = default;

    std::vector<X509*> certificates_;
    std::string directory_;
};

}  // namespace Vesk::Platform
