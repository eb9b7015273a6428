#pragma once

#include <cstdint>

#include "VeskNet/Export.h"

// The pieces of the portable runtime that this library uses.

// Text to a 32-bit integer in the given base, like strtol, clamped to the 32-bit range.
std::int32_t KRE_StrToi32(const char* text, char** end, int base);

namespace kre {

// The runtime's string class; this library only carries its assignments.
class VESKNET_API kre_string {
public:
    kre_string() = default;
    kre_string(const kre_string&) = default;
    kre_string(kre_string&&) = default;
    kre_string& operator=(const kre_string& other);
    kre_string& operator=(kre_string&& other);
};

}  // namespace kre
