// URL parsing and printing, query parameters, and percent-escaping and unescaping.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "VeskNet/URL.h"

namespace {
using Vesk::Net::UnescapeRule;
using Vesk::Net::UnescapeURLComponent;
using Vesk::Net::URL;

constexpr unsigned int kEveryEscape =
    UnescapeRule::Normal | UnescapeRule::Spaces | UnescapeRule::UrlSpecialChars | UnescapeRule::ControlAndSpoofingChars;

void CheckUrl(const std::string& text) {
    URL url(text);
    const std::string printed = url.ToStdString(false);
    const std::string with_port = url.ToStdString(true);
    FUZZ_CHECK(printed.empty() == with_port.empty());
    FUZZ_CHECK(printed.empty() == !url.IsValid());
    // The target is what the printed form ends with.
    const std::string content = url.GetContent();
    if (!printed.empty()) FUZZ_CHECK(printed.compare(printed.size() - content.size(), content.size(), content) == 0);
    (void)url.GetUsername();
    (void)url.GetPassword();
    (void)url.GetPath();
    for (const auto& param : url) {
        FUZZ_CHECK(param.has_value || param.value.empty());
        (void)url.GetQueryParamValue(param.key);
    }

    URL copy(url);
    FUZZ_CHECK(copy == url);
    FUZZ_CHECK(!(copy != url));
    FUZZ_CHECK(copy.GetQueryParamsString() == url.GetQueryParamsString());
    // Whether a text parses depends on the text alone, also when parsed into a filled URL.
    bool parsed = false;
    (void)URL::FromStdString(text, &parsed);
    FUZZ_CHECK(URL::ParseURLFromStdString(text, &copy) == parsed);
    if (!parsed) FUZZ_CHECK(printed.empty());

    bool ok = false;
    const URL compat = URL::ParseCompatDovrinUtilURL(text, &ok);
    if (!ok) FUZZ_CHECK(compat.ToStdString().empty());

    // A parameter appended escaped is found again under its own key, and removed by it.
    URL params;
    params.SetPathAndQueryParams(text);
    params.AppendQueryString(text);
    params.AppendQueryParam(text, text);
    FUZZ_CHECK(params.HasQueryParam(text));
    const std::uint64_t before = params.GetQueryParamSize();
    params.RemoveParam(text);
    FUZZ_CHECK(!params.HasQueryParam(text));
    FUZZ_CHECK(params.GetQueryParamSize() < before);
    params.AppendEncodeQueryParam(text, text);
    (void)params.GetContent();
}

void CheckEscaping(const std::string& text, unsigned int rules) {
    using namespace Vesk::Net;
    // Every escaping map holds "%": unescaping everything gives the text back.
    FUZZ_CHECK(UnescapeURLComponent(EscapeQueryParamValue(text, false), kEveryEscape) == text);
    FUZZ_CHECK(UnescapeURLComponent(EscapeUrlEncodedData(text, false), kEveryEscape) == text);
    FUZZ_CHECK(UnescapeURLComponent(EscapePath(text), kEveryEscape) == text);
    // With use_plus a space is "+" and a "+" is escaped.
    FUZZ_CHECK(UnescapeURLComponent(EscapeQueryParamValue(text, true), kEveryEscape | UnescapeRule::PlusToSpace) ==
               text);
    for (const unsigned char c : EscapeNonASCII(text)) FUZZ_CHECK(c < 0x80);
    FUZZ_CHECK(UnescapeURLComponent(text, 0) == text);
    FUZZ_CHECK(UnescapeURLComponent(text, rules).size() <= text.size());

    std::wstring wide;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        wide.push_back(
            static_cast<wchar_t>(static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1]) << 8)));
    }
    FUZZ_CHECK(UnescapeURLComponent(wide, 0) == wide);
    FUZZ_CHECK(UnescapeURLComponent(wide, rules).size() <= wide.size());
}
}  // namespace

// The first byte chooses the unescaping rules; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned int rules = data[0] & 0x1F;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckUrl(text);
    CheckEscaping(text, rules);
    return 0;
}
