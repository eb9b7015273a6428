#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

// Flags steering UnescapeURLComponent; combine them in an unsigned int.
class VESKNET_API UnescapeRule {
public:
    enum : unsigned int {
        // Any non-zero rules value unescapes the unescape set and bytes of 0x80 and above.
        Normal = 1,
        // Also "%20" to a space.
        Spaces = 2,
        // Also every other decoded value from 0x21 to 0x7F.
        UrlSpecialChars = 4,
        // Also decoded values below 0x20, and the bidi/lock spoofing sequences.
        ControlAndSpoofingChars = 8,
        // A literal "+" of the input becomes a space.
        PlusToSpace = 16,
    };

    UnescapeRule() = default;
    UnescapeRule(const UnescapeRule&) = default;
    UnescapeRule(UnescapeRule&&) = default;
    UnescapeRule& operator=(const UnescapeRule& other);
    UnescapeRule& operator=(UnescapeRule&& other);
};

// Percent-escaping: each function escapes its own set of bytes as "%" and two upper-case
// hex digits; with use_plus a space becomes "+".
VESKNET_API std::string EscapeQueryParamValue(const std::string& text, bool use_plus);
VESKNET_API std::string EscapeUrlEncodedData(const std::string& text, bool use_plus);
VESKNET_API std::string EscapePath(const std::string& text);
VESKNET_API std::string EscapeNonASCII(const std::string& text);

// Unescapes what the rules allow; everything else stays exactly as written.
VESKNET_API std::string UnescapeURLComponent(const std::string& text, unsigned int rules);
VESKNET_API std::wstring UnescapeURLComponent(const std::wstring& text, unsigned int rules);

class URLPrivate;

// schema "://" [user [":" password] "@"] host [":" port] [path] ["?" query]
class VESKNET_API URL {
public:
    struct QueryInfo {
        std::string key;
        std::string value;
        bool has_value = false;
    };
    using QueryList = std::vector<QueryInfo>;
    using iterator = QueryList::iterator;
    using const_iterator = QueryList::const_iterator;

    URL();
    explicit URL(const std::string& text);
    URL(const URL& other);
    URL(URL&& other) noexcept;
    ~URL();
    URL& operator=(const URL& other);
    URL& operator=(URL&& other) noexcept;
    bool operator==(const URL& other) const;
    bool operator!=(const URL& other) const;

    // The lenient parser: checks only that "://" follows the first colon.
    static bool ParseURLFromStdString(const std::string& text, URL* url);
    static const URL FromStdString(const std::string& text, bool* ok = nullptr);
    // Escapes non-ASCII bytes, spaces, "%" and "+" first, then parses.
    static const URL ParseCompatDovrinUtilURL(const std::string& text, bool* ok = nullptr);

    std::string ToStdString(bool alwaysPrintPort = false) const;
    std::string GetQueryParamsString() const;
    // The request target: the stored path, then "?" and the query string when there is one.
    std::string GetContent() const;

    std::string GetSchema() const;
    void SetSchema(const std::string& schema);
    bool IsSameSchema(const std::string& schema) const;
    std::string GetHost() const;
    void SetHost(const std::string& host);
    bool IsSameHost(const std::string& host) const;
    unsigned short GetHostPort() const;
    void SetHostPort(unsigned short port);
    bool IsSamePort(unsigned short port) const;
    bool IsSameOrigin(const std::string& schema, const std::string& host, unsigned short port) const;
    bool IsValid() const;
    bool IsHttpSchema() const;
    bool IsHttpsSchema() const;
    bool IsWsSchema() const;
    bool IsWssSchema() const;
    std::string GetUsername() const;
    void SetUsername(const std::string& username);
    std::string GetPassword() const;
    void SetPassword(const std::string& password);
    std::string GetPath() const;
    void SetPath(const std::string& path);
    void Reset();

    // Query parameters; lookups escape the given key and compare stored keys byte for byte.
    void AppendQueryParam(const std::string& key, const std::string& value);
    void AppendEncodeQueryParam(const std::string& key, const std::string& value);
    void AppendQueryString(const std::string& text);
    void RemoveParam(const std::string& key);
    bool HasQueryParam(const std::string& key);
    std::string GetQueryParamValue(const std::string& key);
    std::uint64_t GetQueryParamSize() const;
    void ClearQueryParams();
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    // The text before the first "?" becomes the path as written; the rest is appended as
    // query parameters.
    void SetPathAndQueryParams(const std::string& text);

    // Copies the fields one by one into this URL's existing contents.
    void AssignUrlFields(const URL& other);

private:
    URLPrivate* d_;
};

}  // namespace Vesk::Net
