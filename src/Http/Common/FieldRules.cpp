#include "Http/Common/FieldRules.h"

namespace Vesk::Net {
namespace {

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsHttpToken(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool HasLineBreakOrNul(std::string_view text) {
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return true;
    }
    return false;
}

}  // namespace Vesk::Net
