#pragma once

#include <string>

#include <boost/asio/ssl/context.hpp>

namespace Vesk::Net {

// Prepares the TLS context of an HTTPS server: TLS 1.2 and later only, the certificate and the
// private key from PEM files (an encrypted key is opened with the server key pass phrase),
// ephemeral Diffie-Hellman parameters and the cipher list. False when a path is empty or a file
// cannot be used; a file that cannot be used is logged.
bool load_server_certificate(boost::asio::ssl::context& context, const std::string& certFile,
                             const std::string& keyFile);

// The pass phrase of the servers' private keys: VESKNET_SERVER_KEY_PASSPHRASE when it is set at
// the first use, else "plum". Never logged.
std::string ServerKeyPassphrase();
// Replaces it for the keys loaded from now on.
void SetServerKeyPassphrase(std::string passphrase);

}  // namespace Vesk::Net
