// Linked into every test program: before any test runs, the program gets scratch folders of
// its own under the build tree and the variables that point the code at them, so that no test
// touches the user's private temporary folder, key store, settings or simulator bench, and programs
// running side by side do not share one.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::chmod(path.c_str(), 0700);  // the private-folder checks want no access for others
}

struct TestEnvironment_t {
    TestEnvironment_t() {
        const std::string root = CW_TEST_ROOT;
        const auto slash = root.rfind('/');
        MakeFolder(root.substr(0, slash));
        MakeFolder(root);
        MakeFolder(root + "/runtime");
        // Settings are per process: ctest runs the cases of one program side by side, and a
        // case that stores a setting must not see another case's.
        config = root + "/config-" + std::to_string(::getpid());
        MakeFolder(config);
        ::setenv("CW_TEST_TMP", root.c_str(), 0);
        ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Job records of the runs tests make stay out of the user's own.
        ::setenv("XDG_STATE_HOME", config.c_str(), 1);
        ::setenv("CARDWRIGHT_BENCH", (root + "/bench").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    ~TestEnvironment_t() {
        std::error_code ignored;
        std::filesystem::remove_all(config, ignored);
    }
    std::string config;
};

// Before every other static object, so that a test file's own set-up (which may point a
// variable elsewhere) comes after it.
__attribute__((init_priority(101))) const TestEnvironment_t environment;

}  // namespace
