/*
 * Decides from the header fields whether a streamed body has a usable length.
 */
#include "Http/Client/HttpClient/BigResponseReader.h"

#include <boost/beast/core/string.hpp>

#include <cctype>
#include <sstream>

namespace Vesk::Net {

bool AnnouncedLength(const ClientResponseMessage& message, std::uint64_t* length) {
    // Walks over all fields, as Transfer-Encoding may be repeated; "gzip, Chunked" matches too. On
    // false, *length stays untouched.
    for (const auto& field : message) {
        if (boost::beast::iequals(field.name_string(), "Transfer-Encoding")) {
            std::string value(field.value());
            for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (value.find("chunked") != std::string::npos) return false;
        }
    }
    const auto it = message.find(boost::beast::http::field::content_length);
    if (it == message.end()) return false;
    std::istringstream stream{std::string(it->value())};
    std::uint64_t value = 0;
    // Reading stops at the first non-digit: "12abc" gives 12.
    if (!(stream >> value)) value = 0;
    *length = value;
    return true;
}

}  // namespace Vesk::Net
