/*
 * Runs nm on the shared library and cuts its listing down to demangled names, which IsExported
 * then searches by prefix. A failing nm is recorded as a test failure, yet whatever it printed is
 * still parsed.
 */
#include "support/Exports.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/Peer.h"

namespace VeskTest {

std::vector<std::string> ExportedSymbols() {
    int status = -1;
    const std::string listing = RunCommand({"nm", "-DC", "--defined-only", VESKNET_SHARED_LIBRARY}, &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // "<address> <type> <name>"
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // The name is everything after the second space, so a demangled "f(int, long)" keeps its
        // own space.
        if (second != std::string::npos) names.push_back(line.substr(second + 1));
    }
    return names;
}

bool IsExported(const std::vector<std::string>& names, const std::string& prefix) {
    for (const auto& name : names) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace VeskTest
