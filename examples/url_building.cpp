// Builds a request URL piece by piece and takes a received one apart.
//   url_building
#include <cstdio>
#include <string>

#include "VeskNet/URL.h"

using Vesk::Net::URL;

int main() {
    URL url;
    url.SetSchema("https");
    url.SetHost("api.example.org");
    url.SetHostPort(8443);
    // The path is given as text and stored escaped.
    url.SetPath("/v1/files/annual report.pdf");
    // AppendQueryParam escapes key and value; AppendEncodeQueryParam takes them as already escaped.
    url.AppendQueryParam("q", "a&b c");
    url.AppendEncodeQueryParam("sig", "x%2By");
    std::printf("built:    %s\n", url.ToStdString().c_str());
    std::printf("target:   %s\n", url.GetContent().c_str());

    bool ok = false;
    URL received = URL::FromStdString("http://user:pw@example.org/search?lang=en&q=caf%C3%A9&flag", &ok);
    if (!ok) return 1;
    std::printf("host:     %s port %u\n", received.GetHost().c_str(), received.GetHostPort());
    for (const URL::QueryInfo& param : received) {
        const std::string value = Vesk::Net::UnescapeURLComponent(param.value, Vesk::Net::UnescapeRule::Normal);
        std::printf("param:    %s%s%s\n", param.key.c_str(), param.has_value ? " = " : " (no value)", value.c_str());
    }
    received.RemoveParam("flag");
    received.SetHostPort(8080);
    std::printf("rewritten: %s\n", received.ToStdString().c_str());
    return 0;
}
