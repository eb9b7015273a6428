/*
 * Loads the system trust certificates, shares them read-only and adds them to OpenSSL stores. Open
 * takes the file and directory from the environment or OpenSSL's defaults, and returns the cached
 * store while both names stay the same; AddTo then offers its contents to a caller's X509_STORE.
 * The mutex guards the cached store and the two names it was built from.
 */
#include "platform/SystemCertStore.h"

#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Vesk::Platform {
namespace {

std::string FromEnvironmentOr(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A variable set to the empty string counts as unset.
    if (value != nullptr && *value != '\0') return value;
    return fallback != nullptr ? fallback : "";
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads every PEM certificate of a file; false when the file cannot be opened.
bool ReadCertificates(const std::string& path, std::vector<X509*>* out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    for (;;) {
        X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        if (certificate == nullptr) break;
        out->push_back(certificate);
    }
    ERR_clear_error();  // the end of the file leaves a "no start line" error behind
    std::fclose(file);
    return true;
}

std::mutex g_root_mutex;
std::string g_root_file;
std::string g_root_directory;
std::shared_ptr<const SystemCertStore> g_root;

}  // namespace

// Each certificate from PEM_read_X509 is owned here; X509_STORE_add_cert takes its own reference,
// so stores filled by AddTo may outlive this object.
SystemCertStore::~SystemCertStore() {
    for (X509* certificate : certificates_) X509_free(certificate);
}

std::shared_ptr<const SystemCertStore> SystemCertStore::Open(const std::string& name) {
    if (name == "CA" || name == "AuthRoot") return std::shared_ptr<const SystemCertStore>(new SystemCertStore);
    if (name != "ROOT") return nullptr;

    const std::string file = RootFile();
    const std::string directory = FromEnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    std::lock_guard<std::mutex> lock(g_root_mutex);
    if (g_root && file == g_root_file && directory == g_root_directory) return g_root;

    std::shared_ptr<SystemCertStore> store(new SystemCertStore);
    const bool file_read = ReadCertificates(file, &store->certificates_);
    if (IsDirectory(directory)) store->directory_ = directory;
    // Either source is enough; failing here leaves the previously cached store and its names
    // untouched.
    if (!file_read && store->directory_.empty()) return nullptr;
    // Holders of the replaced store keep it alive through their shared_ptr.
    g_root = store;
    g_root_file = file;
    g_root_directory = directory;
    return g_root;
}

std::string SystemCertStore::RootFile() {
    return FromEnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
}

std::size_t SystemCertStore::AddTo(X509_STORE* store) const {
    for (X509* certificate : certificates_) (void)X509_STORE_add_cert(store, certificate);
    if (!directory_.empty()) (void)X509_STORE_load_path(store, directory_.c_str());
    // Errors left by the calls above would otherwise stay queued and could be mistaken for those
    // of a later OpenSSL call on this thread.
    ERR_clear_error();
    return certificates_.size();
}

}  // namespace Vesk::Platform
