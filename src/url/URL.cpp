/*
 * Splits a URL into its parts, compares it and puts it together again. User name, password and
 * path are held in escaped form: the parser stores them as they stand, the setters escape, the
 * getters unescape, and ToStdString writes the stored text. A port of 0 means that none was given,
 * and EffectivePort then takes the schema's default. Each URL owns its URLPrivate through d_,
 * which is null after a move, so the methods check it first.
 */
#include "VeskNet/URL.h"

#include <climits>

#include "url/URLPrivate.h"

namespace Vesk::Net {
namespace {

constexpr unsigned int kGetterRules = UnescapeRule::Spaces | UnescapeRule::UrlSpecialChars;

// A URL whose contents were moved away reads as this one.
const URLPrivate& EmptyPrivate() {
    static const URLPrivate empty;
    return empty;
}

unsigned short EffectivePort(const URLPrivate& d) { return d.port != 0 ? d.port : DefaultPortOf(d.schema); }

// True for empty text; the parser rules that out before asking.
bool IsAllDigits(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Decimal into a signed 32-bit value (saturating), then its low 16 bits.
unsigned short PortFromDigits(const std::string& digits) {
    long long value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        // Stopping here also keeps a long run of digits from overflowing value.
        if (value > INT_MAX) {
            value = INT_MAX;
            break;
        }
    }
    // 70000 becomes 4464, and anything above INT_MAX becomes 65535.
    return static_cast<unsigned short>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

}  // namespace

// The match is case-sensitive and the parser keeps the schema as written, so "HTTP" gets 0.
unsigned short DefaultPortOf(const std::string& schema) {
    if (schema == "https" || schema == "wss") return 443;
    if (schema == "http" || schema == "ws") return 80;
    return 0;
}

bool IsDefaultPort(const std::string& schema, unsigned short port) {
    const unsigned short default_port = DefaultPortOf(schema);
    // An unknown schema has default 0, which must not make port 0 count as its default.
    return default_port != 0 && port == default_port;
}

// Escapes '%' as well, so "%20" becomes "%2520" and unescaping gives back the text as it was
// passed. The characters that divide a URL, such as ':', '/', '?' and '@', stay, so the result can
// still be parsed.
std::string CompatEscape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80 || b == ' ' || b == '%' || b == '+') {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

URL::URL() : d_(new URLPrivate) {}

URL::URL(const std::string& text) : d_(new URLPrivate) {
    if (!ParseURLFromStdString(text, this)) Reset();
}

// Copying a moved-from URL gives an empty one with its own URLPrivate, which can be used normally.
URL::URL(const URL& other) : d_(new URLPrivate(other.d_ != nullptr ? *other.d_ : EmptyPrivate())) {}

// The source is left with a null d_: its getters return empty values and its setters do nothing
// until it is assigned to.
URL::URL(URL&& other) noexcept : d_(other.d_) { other.d_ = nullptr; }

URL::~URL() { delete d_; }

URL& URL::operator=(const URL& other) {
    if (this != &other) AssignUrlFields(other);
    return *this;
}

URL& URL::operator=(URL&& other) noexcept {
    // The old contents go to other and are freed with it.
    if (this != &other) std::swap(d_, other.d_);
    return *this;
}

void URL::AssignUrlFields(const URL& other) {
    if (this == &other) return;
    // A target that was moved from gets a new URLPrivate and is usable again.
    if (d_ == nullptr) d_ = new URLPrivate;
    const URLPrivate& from = other.d_ != nullptr ? *other.d_ : EmptyPrivate();
    d_->schema = from.schema;
    d_->host = from.host;
    d_->port = from.port;
    d_->username = from.username;
    d_->password = from.password;
    d_->path = from.path;
    d_->query = from.query;
}

bool URL::operator==(const URL& other) const {
    if (d_ == nullptr) return false;
    if (this == &other) return true;
    const URLPrivate& o = other.d_ != nullptr ? *other.d_ : EmptyPrivate();
    return d_->schema == o.schema && d_->host == o.host && d_->username == o.username && d_->password == o.password &&
           d_->path == o.path && EffectivePort(*d_) == EffectivePort(o);
}

// A moved-from left side gives false here and in operator== alike.
bool URL::operator!=(const URL& other) const {
    if (d_ == nullptr) return false;
    if (this == &other) return false;
    return !(*this == other);
}

bool URL::ParseURLFromStdString(const std::string& s, URL* url) {
    if (url == nullptr || url->d_ == nullptr) return false;
    const std::size_t p = s.find(':');
    // The first colon must begin "://", so "host:80" is refused; the length test comes before the
    // two index reads. An empty schema or host passes here and is left to IsValid.
    if (p == std::string::npos || s.size() < p + 3 || s[p + 1] != '/' || s[p + 2] != '/') return false;

    URLPrivate& d = *url->d_;
    const std::size_t start = p + 3;
    const std::size_t slash = s.find('/', start);
    const std::size_t q = s.find('?', start);
    std::string authority;
    std::string path;
    bool has_query = false;
    std::string query;
    if (slash != std::string::npos) {
        authority = s.substr(start, slash - start);
        if (q == std::string::npos || q < slash) {
            path = s.substr(slash);
        } else {
            path = s.substr(slash, q - slash);
            query = s.substr(q + 1);
            has_query = true;
        }
    } else if (q != std::string::npos) {
        authority = s.substr(start, q - start);
        query = s.substr(q + 1);
        has_query = true;
    } else {
        authority = s.substr(start);
    }

    std::string user_info;
    std::string host_port = authority;
    // The first '@' ends the user information, so one inside a password must be escaped, as
    // SetPassword does.
    if (const std::size_t at = authority.find('@'); at != std::string::npos) {
        user_info = authority.substr(0, at);
        host_port = authority.substr(at + 1);
    }

    d.schema = s.substr(0, p);
    // Only the first colon divides: "u:a:b" gives the password "a:b".
    if (const std::size_t colon = user_info.find(':'); colon != std::string::npos) {
        d.username = user_info.substr(0, colon);
        d.password = user_info.substr(colon + 1);
    } else {
        d.username = user_info;
    }

    bool has_port_text = false;
    std::string port_text;
    const std::size_t open = host_port.find('[');
    const std::size_t close = host_port.find(']');
    // The host is stored without its brackets, and the port's colon is looked for only after ']':
    // "[::1]:8080" gives the host "::1" and port 8080.
    if (open != std::string::npos && close != std::string::npos && close > open) {
        d.host = host_port.substr(open + 1, close - open - 1);
        if (const std::size_t colon = host_port.find(':', close); colon != std::string::npos) {
            port_text = host_port.substr(colon + 1);
            has_port_text = true;
        }
    } else if (const std::size_t colon = host_port.find(':'); colon != std::string::npos) {
        d.host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
        has_port_text = true;
    } else {
        d.host = host_port;
    }
    if (has_port_text && !port_text.empty()) {
        // Text with anything but digits gives 0, which reads as the schema's default. A colon with
        // nothing after it does not touch the port.
        d.port = IsAllDigits(port_text) ? PortFromDigits(port_text) : 0;
    }

    d.path = path;
    if (has_query) ParseQueryString(query, &d.query);
    return true;
}

// On failure the result is an empty URL; ok may be null when the caller does not need to know.
const URL URL::FromStdString(const std::string& text, bool* ok) {
    URL url;
    const bool parsed = ParseURLFromStdString(text, &url);
    if (ok != nullptr) *ok = parsed;
    return url;
}

const URL URL::ParseCompatDovrinUtilURL(const std::string& text, bool* ok) {
    return FromStdString(CompatEscape(text), ok);
}

// Empty unless both schema and host are set, the same condition as IsValid.
std::string URL::ToStdString(bool alwaysPrintPort) const {
    if (d_ == nullptr || d_->schema.empty() || d_->host.empty()) return std::string();
    std::string out = d_->schema + "://";
    if (!d_->username.empty() || !d_->password.empty()) {
        out += d_->username;
        if (!d_->password.empty()) out += ":" + d_->password;
        out += "@";
    }
    out += d_->host;
    // A port equal to the default is left out: https with 443 prints no port unless
    // alwaysPrintPort is set.
    if (alwaysPrintPort || (d_->port != 0 && !IsDefaultPort(d_->schema, d_->port))) {
        out += ":" + std::to_string(EffectivePort(*d_));
    }
    out += GetContent();
    return out;
}

std::string URL::GetContent() const {
    if (d_ == nullptr) return std::string();
    const std::string query = GetQueryParamsString();
    // Uses the stored, still escaped path, unlike GetPath; without parameters no '?' is added.
    return query.empty() ? d_->path : d_->path + "?" + query;
}

std::string URL::GetSchema() const { return d_ != nullptr ? d_->schema : std::string(); }

void URL::SetSchema(const std::string& schema) {
    if (d_ == nullptr) return;
    d_->schema = schema;
    // Fills in the default only where no port is set. A port filled in by an earlier call stays:
    // "http" and then "https" leaves 80.
    if (d_->port == 0) d_->port = DefaultPortOf(schema);
}

bool URL::IsSameSchema(const std::string& schema) const { return d_ != nullptr && d_->schema == schema; }
std::string URL::GetHost() const { return d_ != nullptr ? d_->host : std::string(); }

void URL::SetHost(const std::string& host) {
    if (d_ != nullptr) d_->host = host;
}

bool URL::IsSameHost(const std::string& host) const { return d_ != nullptr && d_->host == host; }
unsigned short URL::GetHostPort() const { return d_ != nullptr ? EffectivePort(*d_) : 0; }

void URL::SetHostPort(unsigned short port) {
    // Setting 0 returns to the schema's default.
    if (d_ != nullptr) d_->port = port;
}

bool URL::IsSamePort(unsigned short port) const { return d_ != nullptr && EffectivePort(*d_) == port; }

// Compares the effective port, so 443 matches an https URL that names none.
bool URL::IsSameOrigin(const std::string& schema, const std::string& host, unsigned short port) const {
    return d_ != nullptr && d_->schema == schema && d_->host == host && EffectivePort(*d_) == port;
}

bool URL::IsValid() const { return d_ != nullptr && !d_->schema.empty() && !d_->host.empty(); }
bool URL::IsHttpSchema() const { return IsSameSchema("http"); }
bool URL::IsHttpsSchema() const { return IsSameSchema("https"); }
bool URL::IsWsSchema() const { return IsSameSchema("ws"); }
bool URL::IsWssSchema() const { return IsSameSchema("wss"); }

std::string URL::GetUsername() const {
    return d_ != nullptr ? UnescapeURLComponent(d_->username, kGetterRules) : std::string();
}

void URL::SetUsername(const std::string& username) {
    // ':', '@' and '/' are escaped here, so the name cannot shift the places where the parser
    // splits the URL.
    if (d_ != nullptr) d_->username = EscapeQueryParamValue(username, false);
}

std::string URL::GetPassword() const {
    return d_ != nullptr ? UnescapeURLComponent(d_->password, kGetterRules) : std::string();
}

void URL::SetPassword(const std::string& password) {
    if (d_ != nullptr) d_->password = EscapeQueryParamValue(password, false);
}

std::string URL::GetPath() const {
    return d_ != nullptr ? UnescapeURLComponent(d_->path, kGetterRules) : std::string();
}

void URL::SetPath(const std::string& path) {
    // Expects unescaped text, since '%' is escaped too. '/' stays, while '?' becomes %3F and so
    // cannot start a query when the URL is parsed again.
    if (d_ != nullptr) d_->path = EscapePath(path);
}

void URL::Reset() {
    if (d_ == nullptr) return;
    d_->schema.clear();
    d_->host.clear();
    d_->path.clear();
    d_->port = 0;
    d_->query.clear();
}

}  // namespace Vesk::Net
