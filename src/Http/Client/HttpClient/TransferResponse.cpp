#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <cctype>
#include <cstdint>
#include <exception>
#include <sstream>

#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "log/LogLine.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {
std::string ToString(std::uint32_t value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// "chunked" anywhere in a "Transfer-Encoding" value, names and values in any case.
bool IsChunkedField(boost::beast::string_view name, boost::beast::string_view value) {
    if (!boost::beast::iequals(name, "Transfer-Encoding")) return false;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("chunked") != std::string::npos;
}
}  // namespace

bool HttpClient::TransferResponse2Str(std::string& out, const CHttpClientResponse& response) {
    try {
        const CHttpClientResponsePrivate* d = HttpClientAccess::Of(response);
        if (d == nullptr) {
            VESK_LOG(ERROR) << "input error, data is null.";
            return false;
        }
        const auto& message = d->message;
        std::string text;
        text += "HTTP/" + ToString(message.version() / 10) + "." + ToString(message.version() % 10) + " ";
        const unsigned status = message.result_int();
        text += ToString(status) + " ";
        text += std::string(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status)));
        text += "\r\n";
        bool chunked = false;
        for (const auto& field : message) {
            text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
            if (IsChunkedField(field.name_string(), field.value())) chunked = true;
        }
        const std::string body = boost::beast::buffers_to_string(message.body().data());
        if (chunked) {
            text += "\r\n" + Vesk::Base::StringUtil::str_fmt("%x", static_cast<unsigned>(body.size())) + "\r\n";
            text += body;
            text += "\r\n0\r\n\r\n";
        } else {
            text += "\r\n";
            text += body;
        }
        out += text;
        return true;
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "transfer response failed: " << e.what();
        return false;
    }
}

}  // namespace Vesk::Net
