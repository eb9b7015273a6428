/*
 * Sets up the peer identity on a TLS handle, with one address parse choosing between the DNS name
 * path and the IP literal path.
 */
#include "Http/Client/TlsPeerName.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

namespace Vesk::Net {

bool IsIpLiteral(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

unsigned long PrepareTlsPeerName(SSL* ssl, const std::string& host, bool verify) {
    // ERR_get_error returns the oldest queued error of this thread, so a stale entry would be
    // mistaken for this call's failure.
    ERR_clear_error();
    const bool ip = IsIpLiteral(host);
    if (!ip && !host.empty() && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return ERR_get_error();
    if (!verify) return 0;
    const int set =
        ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) : SSL_set1_host(ssl, host.c_str());
    if (set != 1) return ERR_get_error();
    return 0;
}

}  // namespace Vesk::Net
