#pragma once

#include <string>
#include <vector>

namespace VeskTest {

// The names that `nm -DC --defined-only` lists for the shared library.
std::vector<std::string> ExportedSymbols();
// True when some listed name starts with the prefix.
bool IsExported(const std::vector<std::string>& names, const std::string& prefix);

}  // namespace VeskTest
