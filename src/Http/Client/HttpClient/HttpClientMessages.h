#pragma once

#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <set>
#include <string>

#include "VeskNet/HttpClient.h"
#include "VeskNet/URL.h"

namespace Vesk::Net {

using ClientRequestMessage = boost::beast::http::request<boost::beast::http::string_body>;
using ClientResponseMessage = boost::beast::http::response<boost::beast::http::dynamic_body>;

class CHttpClientRequestPrivate {
public:
    CHttpClientRequestPrivate() { message.version(11); }
    URL url;
    // Method unknown and target empty until set; version 1.1.
    ClientRequestMessage message;
    std::int32_t connect_timeout = 15000;
    std::int32_t send_timeout = 15000;
    std::int32_t receive_timeout = 15000;
    bool verify = false;
    std::string root_cert_path;
    // Names (in lower case) of the fields whose last setting could not be stored (Beast
    // refuses over-long fields): the request is refused while one of them is missing,
    // instead of being sent without it. Setting such a field again with a value that fits
    // takes it off the list. kRefusedTarget stands for a target that could not be set.
    std::set<std::string> refused_fields;
};

// Not a field name (a space is no token character).
constexpr const char* kRefusedTarget = " target";

class CHttpClientResponsePrivate {
public:
    CHttpClientResponsePrivate() {
        message.version(11);
        message.result(200);
    }
    ClientResponseMessage message;
};

// The private parts behind the exported objects.
struct HttpClientAccess {
    static CHttpClientRequestPrivate* Of(const CHttpClientRequest& request) { return request.d_; }
    static CHttpClientResponsePrivate* Of(const CHttpClientResponse& response) { return response.d_; }
    static CHttpClientResponsePrivate* Of(CHttpClientResponse* response) {
        return response != nullptr ? response->d_ : nullptr;
    }
};

// "GET", "POST", "PUT", "DELETE" compared exactly; anything else is GET.
boost::beast::http::verb MethodToVerb(const std::string& method);

// The URL's host (IPv6 in brackets), with ":port" when the port is not the default of
// "http" or "https"; other schemas never get a port.
std::string HostHeaderValue(const URL& url);

// The URL's port, or the schema's default port when it is 0.
unsigned short EffectivePort(const URL& url);

// Sets a field: every field of that name goes, then one is appended at the end.
void SetField(ClientRequestMessage& message, const std::string& name, const std::string& value);
// SetField for the request, keeping its list of refused fields up to date; a failure is logged.
void StoreField(CHttpClientRequestPrivate& request, const std::string& name, const std::string& value);

// Null when the request may go on the wire; else what is wrong with it (a field name that
// is not a token, or CR, LF or NUL in a name, value or the target).
const char* InvalidRequestReason(const CHttpClientRequestPrivate& request);

}  // namespace Vesk::Net
