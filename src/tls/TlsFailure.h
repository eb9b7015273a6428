#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace Vesk::Net {

// Whether a TLS error is OpenSSL's "certificate verify failed" (its reason: CertificateRefusal).
bool IsCertificateRefused(const boost::system::error_code& error);

// A TLS failure in words: OpenSSL's reason and library for its own errors ("wrong version
// number (SSL routines)"), the system's words for a system error it passed on, the error's own
// message for anything else ("stream truncated").
std::string TlsFailureWords(const boost::system::error_code& error);

}  // namespace Vesk::Net
