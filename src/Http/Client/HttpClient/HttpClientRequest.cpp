#include <boost/beast/http.hpp>

#include <cctype>
#include <exception>

#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "Http/Common/FieldRules.h"
#include "log/LogLine.h"
#include "url/URLPrivate.h"

namespace Vesk::Net {
namespace http = boost::beast::http;

namespace {
// What the library has always announced itself as; Beast's own string differs.
constexpr const char* kUserAgent = "Boost.Beast/167";

std::string LowerCase(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

http::verb MethodToVerb(const std::string& method) {
    if (method == "GET") return http::verb::get;
    if (method == "POST") return http::verb::post;
    if (method == "PUT") return http::verb::put;
    if (method == "DELETE") return http::verb::delete_;
    return http::verb::get;
}

unsigned short EffectivePort(const URL& url) {
    const unsigned short port = url.GetHostPort();
    return port != 0 ? port : DefaultPortOf(url.GetSchema());
}

std::string HostHeaderValue(const URL& url) {
    std::string value = url.GetHost();
    if (value.find(':') != std::string::npos) value = "[" + value + "]";
    const std::string schema = url.GetSchema();
    const unsigned short port = EffectivePort(url);
    if ((schema == "http" && port != 80) || (schema == "https" && port != 443)) {
        value += ":" + std::to_string(port);
    }
    return value;
}

void SetField(ClientRequestMessage& message, const std::string& name, const std::string& value) {
    message.erase(name);
    message.insert(name, value);
}

void StoreField(CHttpClientRequestPrivate& request, const std::string& name, const std::string& value) {
    try {
        SetField(request.message, name, value);
        request.refused_fields.erase(LowerCase(name));
    } catch (const std::exception& e) {
        // Beast refuses fields of more than about 64 KB; the old field is gone already.
        VESK_LOG(ERROR) << "set header field failed: " << name.substr(0, 64) << ", " << e.what();
        request.refused_fields.insert(LowerCase(name));
    }
}

const char* InvalidRequestReason(const CHttpClientRequestPrivate& request) {
    if (!request.refused_fields.empty()) return "a header field could not be stored";
    if (HasLineBreakOrNul(request.message.target())) return "the target holds CR, LF or NUL";
    for (const auto& field : request.message) {
        const auto name = field.name_string();
        if (name.empty()) return "empty field name";
        if (!IsHttpToken(name)) return "field name is not a token";
        if (HasLineBreakOrNul(field.value())) return "field value holds CR, LF or NUL";
    }
    return nullptr;
}

CHttpClientRequest::CHttpClientRequest(const std::string& method, const URL& url) : d_(new CHttpClientRequestPrivate) {
    d_->url = url;
    d_->message.method(MethodToVerb(method));
    d_->message.target(url.GetContent());
    StoreField(*d_, "Host", HostHeaderValue(url));
    SetField(d_->message, "User-Agent", kUserAgent);
}

CHttpClientRequest::CHttpClientRequest() : d_(new CHttpClientRequestPrivate) {
    SetField(d_->message, "User-Agent", kUserAgent);
}

CHttpClientRequest::~CHttpClientRequest() { delete d_; }

void CHttpClientRequest::SetMethod(const std::string& method) { d_->message.method(MethodToVerb(method)); }

void CHttpClientRequest::SetURL(const URL& url) {
    StoreField(*d_, "Host", HostHeaderValue(url));
    try {
        d_->message.target(url.GetContent());
        d_->refused_fields.erase(kRefusedTarget);
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "set url failed: " << e.what();
        d_->refused_fields.insert(kRefusedTarget);
    }
    d_->url.AssignUrlFields(url);
}

void CHttpClientRequest::SetContentType(const std::string& type) { AddHeaderField("Content-Type", type); }

void CHttpClientRequest::AddHeaderField(const std::string& name, const std::string& value) {
    StoreField(*d_, name, value);
}

bool CHttpClientRequest::IsHeaderExist(const std::string& name) const {
    return d_->message.find(name) != d_->message.end();
}

void CHttpClientRequest::SetData(const std::string& data) {
    d_->message.body() = data;
    try {
        d_->message.prepare_payload();
        d_->refused_fields.erase("content-length");
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "prepare payload failed: " << e.what();
        d_->refused_fields.insert("content-length");
    }
}

void CHttpClientRequest::SetConnectionTimeout(int ms) { d_->connect_timeout = ms; }
void CHttpClientRequest::SetSendTimeout(int ms) { d_->send_timeout = ms; }
void CHttpClientRequest::SetReceiveTimeout(int ms) { d_->receive_timeout = ms; }
void CHttpClientRequest::EnableCertVerify() { d_->verify = true; }

bool CHttpClientRequest::SetRootCertPath(const std::string& path) {
    if (path.empty()) return false;
    d_->root_cert_path = path;
    return true;
}

}  // namespace Vesk::Net
