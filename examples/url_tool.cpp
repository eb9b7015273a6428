// Prints the parts of each URL given on the command line, as the library parses them.
#include <cstdio>
#include <string>

#include "VeskNet/URL.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        const Vesk::Net::URL url = Vesk::Net::URL::FromStdString(argv[i], &ok);
        if (!ok) {
            std::printf("%s: not a URL\n", argv[i]);
            continue;
        }
        std::printf("%s\n  schema=%s host=%s port=%u path=%s query=%s\n  printed=%s\n", argv[i],
                    url.GetSchema().c_str(), url.GetHost().c_str(), url.GetHostPort(), url.GetPath().c_str(),
                    url.GetQueryParamsString().c_str(), url.ToStdString().c_str());
    }
    return 0;
}
