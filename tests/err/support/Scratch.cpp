/*
 * Supplies folders, files and commands for the error tests. During static initialisation it
 * creates a key store folder and a runtime folder for this process under CW_TEST_TMP or /tmp, and
 * exports their paths as environment variables so the code under test uses them. A static object
 * deletes both at exit. MakeScratchFolder returns a new empty folder on each call, and the
 * reporter helpers write or delete the install-folder value in the key store.
 */
#include "err/support/Scratch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace errtest {

std::string MakeScratchFolder(const std::string& tag) {
    // The process id plus this counter keeps folders distinct across parallel test processes and
    // repeated calls.
    static std::atomic<int> counter{0};
    const char* root = std::getenv("CW_TEST_TMP");
    // An unset or empty variable falls back to /tmp.
    std::string base = root && *root ? root : "/tmp";
    const std::string dir = base + "/err-" + tag + "-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter++) + "/";
    // Clears any leftover folder of the same name so mkdir can succeed.
    std::system(("rm -rf '" + dir + "'").c_str());
    if (::mkdir(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create " + dir);
    }
    return dir;
}

std::string ReadFile(const std::string& path) {
    // A missing file gives an empty string, which WaitForArgs treats as not yet written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

namespace {

std::string TestRoot() {
    const char* root = std::getenv("CW_TEST_TMP");
    return std::string(root && *root ? root : "/tmp");
}

// Set up during static initialisation, before main runs any test.
const std::string kStore = [] {
    const std::string dir = TestRoot() + "/err-keys-" + std::to_string(::getpid());
    std::system(
        ("rm -rf '" + dir + "' && mkdir -p '" + dir + "/HKEY_LOCAL_MACHINE/Software/Velmor'")
            .c_str());
    ::setenv("CARDWRIGHT_KEY_STORE", dir.c_str(), 1);
    return dir;
}();

const std::string kRuntime = [] {
    const std::string dir = TestRoot() + "/err-run-" + std::to_string(::getpid());
    std::system(("rm -rf '" + dir + "'").c_str());
    ::mkdir(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
}();

// Removes the process's folders when the tests end.
struct Cleanup_t {
    // Runs during static destruction, after the tests have finished.
    ~Cleanup_t() { std::system(("rm -rf '" + kStore + "' '" + kRuntime + "'").c_str()); }
} cleanup;

}  // namespace

const std::string& KeyStore() {
    return kStore;
}

const std::string& RuntimeFolder() {
    return kRuntime;
}

void SetReporterInstallDir(const std::string& folder) {
    const std::string key = kStore + "/HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter";
    std::system(("mkdir -p '" + key + "'").c_str());
    // The whole content of InstallDir.sz is the folder path, with no newline added.
    WriteFile(key + "/InstallDir.sz", folder);
}

void RemoveReporterKey() {
    std::system(
        ("rm -rf '" + kStore + "/HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter'").c_str());
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // Returns the command's exit code, or -1 when it did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace errtest
