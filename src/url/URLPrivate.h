#pragma once

#include <string>
#include <vector>

#include "VeskNet/URL.h"

namespace Vesk::Net {

class URLPrivate {
public:
    std::string schema;
    std::string host;
    unsigned short port = 0;  // 0: the schema's default port
    std::string username;     // escaped
    std::string password;     // escaped
    std::string path;         // escaped, with its leading "/"
    URL::QueryList query;
};

// 443 for "https" and "wss", 80 for "http" and "ws", 0 for anything else (case counts).
unsigned short DefaultPortOf(const std::string& schema);
bool IsDefaultPort(const std::string& schema, unsigned short port);

// Cuts a query text at every "&", dropping empty pieces.
void SplitQueryString(const std::string& text, std::vector<std::string>* pieces);
// Appends the parameters of a query text, as written, to the list.
void ParseQueryString(const std::string& text, URL::QueryList* list);

// Escapes bytes of 0x80 and above, spaces, "%" and "+", leaving everything else.
std::string CompatEscape(const std::string& text);

}  // namespace Vesk::Net
