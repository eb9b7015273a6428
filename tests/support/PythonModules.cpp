/*
 * Registers a gtest environment whose SetUp imports each module in its own python process and ends
 * the whole program at the first that fails.
 */
#include "support/PythonModules.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/Peer.h"

namespace VeskTest {

namespace {

class PythonModulesCheck : public ::testing::Environment {
public:
    explicit PythonModulesCheck(std::vector<std::string> modules) : modules_(std::move(modules)) {}

    void SetUp() override {
        for (const std::string& module : modules_) {
            int status = -1;
            // The argument after the script becomes $0, and exec makes status python's own. 2>&1
            // brings the import error into out, as RunCommand returns standard output only.
            const std::string out = RunCommand({"sh", "-c", std::string("exec \"$0\" -c 'import ") + module + "' 2>&1",
                                                kPython},
                                               &status);
            if (status == 0) continue;
            std::printf("skipped: %s cannot import %s, which this program's peers need:\n%s\n", kPython,
                        module.c_str(), out.c_str());
            std::fflush(stdout);
            std::exit(kSkipExitCode);
        }
    }

private:
    std::vector<std::string> modules_;
};

}  // namespace

// gtest takes ownership of the environment; the result exists so that a static initializer can
// make the call.
bool RequirePythonModules(std::vector<std::string> modules) {
    ::testing::AddGlobalTestEnvironment(new PythonModulesCheck(std::move(modules)));
    return true;
}

}  // namespace VeskTest
