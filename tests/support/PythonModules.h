#pragma once

#include <string>
#include <vector>

namespace VeskTest {

// The exit code ctest counts as a skipped test (set on every discovered test).
constexpr int kSkipExitCode = 77;

// Registers a check that runs before the program's first test: Debian's python must import
// every one of the modules the program's peers are written against. Where it cannot (a machine
// whose packages lack a module, or a release that dropped an interface), the program prints
// the reason and ends with kSkipExitCode, so its tests are reported as skipped, not failed.
bool RequirePythonModules(std::vector<std::string> modules);

}  // namespace VeskTest

// At namespace scope in a test file whose tests talk to such peers.
#define VESKTEST_REQUIRE_PYTHON_MODULES(...) \
    static const bool vesktestPythonModulesChecked = ::VeskTest::RequirePythonModules({__VA_ARGS__})
