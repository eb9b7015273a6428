#pragma once

/// @file
/// URLs and percent-escaping.
///
/// A URL is a value type: parsing, printing, rewriting and query parameters all run on the
/// calling thread, take no lock and never throw on bad text. Distinct objects may be used from
/// different threads at the same time; one object is not guarded against concurrent change.

#include <cstdint>
#include <string>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

/// Flags steering UnescapeURLComponent(); combine them in an unsigned int.
class VESKNET_API UnescapeRule {
public:
    enum : unsigned int {
        /// Any non-zero rules value unescapes letters, digits and " - < > _ ~, and bytes of 0x80
        /// and above (but for the spoofing sequences below).
        Normal = 1,
        /// Also "%20" to a space.
        Spaces = 2,
        /// Also every other decoded value from 0x21 to 0x7F.
        UrlSpecialChars = 4,
        /// Also decoded values below 0x20, and the bidi/lock spoofing sequences.
        ControlAndSpoofingChars = 8,
        /// A literal "+" of the input becomes a space.
        PlusToSpace = 16,
    };

    UnescapeRule() = default;
    UnescapeRule(const UnescapeRule&) = default;
    UnescapeRule(UnescapeRule&&) = default;
    /// The class holds no data: both assignments return the object unchanged.
    UnescapeRule& operator=(const UnescapeRule& other);
    UnescapeRule& operator=(UnescapeRule&& other);
};

/// @name Percent-escaping
/// Each function escapes its own set of bytes as "%" and two upper-case hex digits and returns
/// the new text; the input is not changed. With @p use_plus a space becomes "+" instead of "%20".
/// @{

/// For a query parameter's key or value: everything but letters, digits and "-_.!~*'()" (so "&",
/// "=", "+", "#" and "%" are escaped too).
VESKNET_API std::string EscapeQueryParamValue(const std::string& text, bool use_plus);
/// For an application/x-www-form-urlencoded body.
VESKNET_API std::string EscapeUrlEncodedData(const std::string& text, bool use_plus);
/// For a path: control bytes, bytes of 0x80 and above, the space, the backslash, the backquote
/// and the characters " # % : < > ? [ ] ^ { | } are escaped; "/" and the other characters stay.
VESKNET_API std::string EscapePath(const std::string& text);
/// Only bytes of 0x80 and above.
VESKNET_API std::string EscapeNonASCII(const std::string& text);

/// Unescapes what the @p rules (UnescapeRule flags) allow; every other escape, and every broken
/// one ("%4", "%zz"), stays exactly as written. Rules 0 return the text unchanged.
VESKNET_API std::string UnescapeURLComponent(const std::string& text, unsigned int rules);
/// The same on wide text. On Linux a wchar_t is 32 bits: the function works on those units and
/// writes one unit per unescaped byte, without UTF-8 decoding.
VESKNET_API std::wstring UnescapeURLComponent(const std::wstring& text, unsigned int rules);
/// @}

class URLPrivate;

/// A URL of the form `schema "://" [user [":" password] "@"] host [":" port] [path] ["?" query]`,
/// the endpoint of HttpClient and WebSocket.
///
/// It keeps schema, host, port, user name, password and path (the last three in escaped form)
/// and an ordered list of query parameters. Port 0 stands for the schema's default port: 443 for
/// "https" and "wss", 80 for "http" and "ws", 0 for any other schema (compared exactly, so "HTTP"
/// has none).
///
/// What may surprise:
/// - The parser is lenient: it checks only that "://" follows the first colon. "://x" parses (and
///   IsValid() is then false); nothing is unescaped or checked for illegal characters.
/// - A port above 65535 wraps to its low 16 bits ("ws://h:70000/" gives port 4464; one above
///   2147483647 counts as that, so 65535); a port with a non-digit gives 0.
/// - A "?" ends the host only when no "/" follows it: "ws://h?x/y" has the host "h?x" and the
///   path "/y".
/// - "#" has no meaning: a fragment stays part of the path, or of the last query value
///   ("?a=1#top" gives the value "1#top").
/// - An IPv6 host is stored and printed without its brackets ("ws://[::1]:81/" prints as
///   "ws://::1:81/"); only the Host field of an HTTP request puts them back.
/// - Parsing into a URL that already holds values merges: the new query parameters are appended
///   to the old ones, and the port and password change only when the text carries them.
/// - Two URLs compare equal when schema, host, effective port, user name, password and path are;
///   the query lists play no part.
class VESKNET_API URL {
public:
    /// One query parameter as stored: key and value in escaped form; has_value is false for a
    /// parameter written without "=".
    struct QueryInfo {
        std::string key;
        std::string value;
        bool has_value = false;
    };
    using QueryList = std::vector<QueryInfo>;
    using iterator = QueryList::iterator;
    using const_iterator = QueryList::const_iterator;

    /// An empty URL (IsValid() false, ToStdString() empty).
    URL();
    /// Parses @p text as FromStdString() does; a text that does not parse gives an empty URL.
    explicit URL(const std::string& text);
    URL(const URL& other);
    /// Leaves @p other without contents: it may then only be destroyed or assigned a new value.
    URL(URL&& other) noexcept;
    ~URL();
    URL& operator=(const URL& other);
    URL& operator=(URL&& other) noexcept;
    /// Schema, host, effective port, user name, password and path compared byte for byte; the
    /// query parameters are not compared.
    bool operator==(const URL& other) const;
    bool operator!=(const URL& other) const;

    /// Parses @p text into @p url (merging, see the class notes). False when "://" does not follow
    /// the first colon, or when @p url is null; @p url is then unchanged.
    static bool ParseURLFromStdString(const std::string& text, URL* url);
    /// A new URL parsed from @p text; @p ok (may be null) tells whether it parsed.
    static const URL FromStdString(const std::string& text, bool* ok = nullptr);
    /// Escapes bytes of 0x80 and above, spaces, "%" and "+" first, then parses. An escape already
    /// in the text is escaped again ("%41" is stored as "%2541").
    static const URL ParseCompatDovrinUtilURL(const std::string& text, bool* ok = nullptr);

    /// The URL as text: schema "://" [user [":" password] "@"] host [":" port] and GetContent().
    /// The port is printed when it is not 0 and not the schema's default, or always with
    /// @p alwaysPrintPort. Empty when schema or host is empty.
    std::string ToStdString(bool alwaysPrintPort = false) const;
    /// The query parameters joined by "&", each as key "=" value (key alone without has_value).
    std::string GetQueryParamsString() const;
    /// The request target: the stored path, then "?" and the query string when there is one.
    std::string GetContent() const;

    std::string GetSchema() const;
    /// Sets the schema; on a URL whose port is 0 the port becomes the new schema's default.
    void SetSchema(const std::string& schema);
    /// Byte-for-byte comparison (case counts).
    bool IsSameSchema(const std::string& schema) const;
    /// The host as stored (an IPv6 address without brackets).
    std::string GetHost() const;
    void SetHost(const std::string& host);
    bool IsSameHost(const std::string& host) const;
    /// The effective port: the stored one, or the schema's default when none was given (so 80
    /// for "http://h/"; 0 only for a schema without a default).
    unsigned short GetHostPort() const;
    void SetHostPort(unsigned short port);
    /// True when the effective ports are equal.
    bool IsSamePort(unsigned short port) const;
    bool IsSameOrigin(const std::string& schema, const std::string& host, unsigned short port) const;
    /// Schema and host are both non-empty.
    bool IsValid() const;
    /// Exact comparisons with "http", "https", "ws" and "wss".
    bool IsHttpSchema() const;
    bool IsHttpsSchema() const;
    bool IsWsSchema() const;
    bool IsWssSchema() const;
    /// The user name unescaped (escapes of control bytes and spoofing sequences stay, as for the
    /// password and the path); the setter takes plain text and stores it escaped.
    std::string GetUsername() const;
    void SetUsername(const std::string& username);
    /// The password unescaped; the setter takes plain text and stores it escaped.
    std::string GetPassword() const;
    void SetPassword(const std::string& password);
    /// The path unescaped ("/a%2Fb" reads "/a/b"); the setter takes plain text and stores it
    /// escaped ("/a b" is stored as "/a%20b"). GetContent() gives the stored, escaped form.
    std::string GetPath() const;
    void SetPath(const std::string& path);
    /// Empties schema, host, port, path and query; user name and password stay.
    void Reset();

    /// @name Query parameters
    /// Lookups (RemoveParam(), HasQueryParam(), GetQueryParamValue()) escape the given key as
    /// AppendQueryParam() does and compare it with the stored keys byte for byte.
    /// @{

    /// Appends key and value escaped with EscapeQueryParamValue() ("a b" -> "a%20b", "x&y" ->
    /// "x%26y").
    void AppendQueryParam(const std::string& key, const std::string& value);
    /// Appends key and value exactly as given, WITHOUT escaping: for text that is escaped
    /// already. A key with characters that escaping would change is then not found by the lookups.
    void AppendEncodeQueryParam(const std::string& key, const std::string& value);
    /// Splits "a=1&b" at "&" (empty pieces dropped) and appends each piece as it stands.
    void AppendQueryString(const std::string& text);
    /// Removes every parameter with that key.
    void RemoveParam(const std::string& key);
    bool HasQueryParam(const std::string& key);
    /// The first value of that key, unescaped (spaces and special characters; "+" stays); empty
    /// when there is none.
    std::string GetQueryParamValue(const std::string& key);
    std::uint64_t GetQueryParamSize() const;
    void ClearQueryParams();
    /// Iteration over the stored (escaped) parameters in order.
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    /// The text before the first "?" becomes the stored path as written (not escaped); the rest
    /// is appended as query parameters.
    void SetPathAndQueryParams(const std::string& text);
    /// @}

    /// Copies every field of @p other, the query list included, over this URL's own (the copy
    /// assignment does the same).
    void AssignUrlFields(const URL& other);

private:
    URLPrivate* d_;
};

}  // namespace Vesk::Net
