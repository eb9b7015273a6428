#pragma once

#include <openssl/ssl.h>

#include <string>

namespace Vesk::Net {

// True for a literal IPv4 or IPv6 address.
bool IsIpLiteral(const std::string& host);

// Names the server on a TLS client stream before its handshake: host goes out as the server
// name (not for an IP literal, which the server name cannot carry), and with verify the
// handshake also checks that the certificate is for host (its name, or its address for an IP
// literal). 0 on success, else the OpenSSL error.
unsigned long PrepareTlsPeerName(SSL* ssl, const std::string& host, bool verify);

}  // namespace Vesk::Net
