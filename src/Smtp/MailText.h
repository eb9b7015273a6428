#pragma once

#include <string>

namespace Vesk::Net {

// True when the text holds CR, LF or NUL: such a text would end a header line or an SMTP
// command early, or name another file than the one written.
bool HasLineBreakOrNul(const std::string& text);

// The text as Base64 encoded words of the charset ("=?" charset "?B?" ... "?="). A text
// whose word would exceed 75 characters becomes several words, each a whole number of
// UTF-8 characters, on folded lines (CR LF and a space between them). False when Base64
// fails; out is then unchanged.
bool EncodedWords(const std::string& charset, const std::string& text, std::string* out);

// Appends the text with every line end in it (CR LF, a bare LF or a bare CR) written as
// CR LF.
void AppendWithCrLf(const std::string& text, std::string* out);

// Writes the text to standard output at once.
void PrintOut(const std::string& text);

}  // namespace Vesk::Net
