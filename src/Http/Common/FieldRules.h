#pragma once

#include <string_view>

namespace Vesk::Net {

// The rules a header field must keep so that what we write cannot split or end a message:
// names are HTTP tokens, and no name, value or target holds CR, LF or NUL.
bool IsHttpToken(std::string_view name);
bool HasLineBreakOrNul(std::string_view text);

}  // namespace Vesk::Net
