#include <boost/beast/core/buffers_to_string.hpp>

#include "Http/Client/HttpClient/HttpClientMessages.h"

namespace Vesk::Net {

CHttpClientResponse::CHttpClientResponse() : d_(new CHttpClientResponsePrivate) {}
CHttpClientResponse::~CHttpClientResponse() { delete d_; }

int CHttpClientResponse::GetStatusCode() const { return static_cast<int>(d_->message.result_int()); }

bool CHttpClientResponse::IsHeaderExist(const std::string& name) const {
    return d_->message.find(name) != d_->message.end();
}

bool CHttpClientResponse::GetHeaderField(const std::string& name, std::string* value) const {
    const auto it = d_->message.find(name);
    if (it == d_->message.end()) return false;
    if (value != nullptr) *value = std::string(it->value());
    return true;
}

bool CHttpClientResponse::GetHeaderField(std::string& value, const std::string& name) const {
    return GetHeaderField(name, &value);
}

void CHttpClientResponse::GetAllHeaders(std::map<std::string, std::string>& headers) const {
    for (const auto& field : d_->message) {
        headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
}

std::uint64_t CHttpClientResponse::GetContentLength() const { return d_->message.body().size(); }

bool CHttpClientResponse::GetResponseData(std::string* data) const {
    if (data == nullptr) return false;
    *data = boost::beast::buffers_to_string(d_->message.body().data());
    return true;
}

}  // namespace Vesk::Net
