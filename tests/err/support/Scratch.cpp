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
    static std::atomic<int> counter{0};
    const char* root = std::getenv("CW_TEST_TMP");
    std::string base = root && *root ? root : "/tmp";
    const std::string dir = base + "/err-" + tag + "-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter++) + "/";
    std::system(("rm -rf '" + dir + "'").c_str());
    if (::mkdir(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot create " + dir);
    }
    return dir;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace errtest
