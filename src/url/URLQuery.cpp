/*
 * Keeps a query as an ordered list of pairs in escaped form, so text that is parsed and printed
 * again stays as written. Plain text is converted only at the edges: AppendQueryParam escapes on
 * the way in, lookups escape the wanted key and compare bytes, and GetQueryParamValue unescapes on
 * the way out. Each URL method here accepts a null d_, the state left by a move, and then acts as
 * on an empty query.
 */
#include <algorithm>

#include "VeskNet/URL.h"
#include "url/URLPrivate.h"

namespace Vesk::Net {
namespace {

// Without PlusToSpace a stored "a+b" reads back as "a+b", while "a%20b" gives "a b".
constexpr unsigned int kGetterRules = UnescapeRule::Spaces | UnescapeRule::UrlSpecialChars;

// The false makes a space "%20", not "+", so a key parsed as "a+b" is not found by asking for "a
// b".
std::string EscapeKey(const std::string& key) { return EscapeQueryParamValue(key, false); }

// Iterators of a URL whose contents were moved away.
URL::QueryList& NoQuery() {
    // begin() and end() must come from one container for a loop over a moved-from URL to stop at
    // once.
    static URL::QueryList empty;
    return empty;
}

}  // namespace

void SplitQueryString(const std::string& text, std::vector<std::string>* pieces) {
    if (pieces == nullptr) return;
    std::size_t begin = 0;
    // In "a=1&&b" the pieces start at 0, 4 and 5; the middle one is empty and skipped, and begin =
    // 7 ends the loop.
    while (begin <= text.size()) {
        std::size_t end = text.find('&', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) pieces->push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

void ParseQueryString(const std::string& text, URL::QueryList* list) {
    if (list == nullptr) return;
    std::vector<std::string> pieces;
    SplitQueryString(text, &pieces);
    for (const std::string& piece : pieces) {
        URL::QueryInfo info;
        // The first "=" divides, so "a=b=c" has the value "b=c". "flag" and "flag=" differ only in
        // has_value.
        if (const std::size_t eq = piece.find('='); eq != std::string::npos) {
            info.key = piece.substr(0, eq);
            info.value = piece.substr(eq + 1);
            info.has_value = true;
        } else {
            info.key = piece;
        }
        list->push_back(std::move(info));
    }
}

std::string URL::GetQueryParamsString() const {
    std::string out;
    if (d_ == nullptr) return out;
    bool first = true;
    for (const QueryInfo& info : d_->query) {
        if (!first) out.push_back('&');
        first = false;
        out += info.key;
        if (info.has_value) {
            out.push_back('=');
            out += info.value;
        }
    }
    return out;
}

void URL::AppendQueryParam(const std::string& key, const std::string& value) {
    if (d_ != nullptr) d_->query.push_back({EscapeKey(key), EscapeQueryParamValue(value, false), true});
}

// Both texts must already be escaped: a bare "&" here would become a separator once the query is
// printed.
void URL::AppendEncodeQueryParam(const std::string& key, const std::string& value) {
    if (d_ != nullptr) d_->query.push_back({key, value, true});
}

void URL::AppendQueryString(const std::string& text) {
    if (d_ != nullptr) ParseQueryString(text, &d_->query);
}

void URL::RemoveParam(const std::string& key) {
    if (d_ == nullptr) return;
    const std::string escaped = EscapeKey(key);
    d_->query.erase(std::remove_if(d_->query.begin(), d_->query.end(),
                                   [&escaped](const QueryInfo& info) { return info.key == escaped; }),
                    d_->query.end());
}

bool URL::HasQueryParam(const std::string& key) {
    if (d_ == nullptr) return false;
    const std::string escaped = EscapeKey(key);
    return std::any_of(d_->query.begin(), d_->query.end(),
                       [&escaped](const QueryInfo& info) { return info.key == escaped; });
}

// The first of several equal keys wins. A missing key and an empty value both give "", and
// HasQueryParam tells them apart.
std::string URL::GetQueryParamValue(const std::string& key) {
    if (d_ == nullptr) return std::string();
    const std::string escaped = EscapeKey(key);
    for (const QueryInfo& info : d_->query) {
        if (info.key == escaped) return UnescapeURLComponent(info.value, kGetterRules);
    }
    return std::string();
}

std::uint64_t URL::GetQueryParamSize() const { return d_ != nullptr ? d_->query.size() : 0; }

void URL::ClearQueryParams() {
    if (d_ != nullptr) d_->query.clear();
}

URL::iterator URL::begin() { return d_ != nullptr ? d_->query.begin() : NoQuery().begin(); }
URL::iterator URL::end() { return d_ != nullptr ? d_->query.end() : NoQuery().end(); }
URL::const_iterator URL::begin() const { return d_ != nullptr ? d_->query.cbegin() : NoQuery().cbegin(); }
URL::const_iterator URL::end() const { return d_ != nullptr ? d_->query.cend() : NoQuery().cend(); }

// The path is replaced but the parameters are added to those already present, and without a "?"
// the query stays untouched.
void URL::SetPathAndQueryParams(const std::string& text) {
    if (d_ == nullptr) return;
    const std::size_t q = text.find('?');
    if (q == std::string::npos) {
        d_->path = text;
        return;
    }
    d_->path = text.substr(0, q);
    if (q + 1 < text.size()) ParseQueryString(text.substr(q + 1), &d_->query);
}

}  // namespace Vesk::Net
