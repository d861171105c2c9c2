// Finding this program's folder and starting the reporter without a shell.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "err/ErrorReporter.h"
#include "err/ErrorReporterLaunchFailureException.h"
#include "win/Error.h"
#include "win/LastError.h"

// The current environment, passed unchanged to the reporter process.
extern char** environ;

namespace err {

// stat follows links, so a link to a regular file counts as one; any stat failure gives false.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the link /proc/self/exe and keeps everything up to the last '/', so "/opt/app/bin/tool"
// gives "/opt/app/bin/"; if the link cannot be read, the result is "./".
std::string ProgramFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return "./";
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer.substr(0, buffer.find_last_of('/') + 1);
}

void StartErrorReporter(const std::string& executable, std::int32_t mode,
                        const std::string& applicationName) {
    std::string modeText = std::to_string(mode);
    // For example, mode 2 and name "Editor" give the arguments tool /Mode 2 /AppName Editor. args
    // must outlive argv, because argv points into its strings, and argv ends with the null that
    // posix_spawn requires.
    std::vector<std::string> args = {executable, "/Mode", modeText, "/AppName", applicationName};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn runs the path exactly as given, with no PATH search and no shell.
    const int rc = ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        std::uint32_t code = win::SetLastErrorFromErrno(rc);
        // Only codes from 1 to 32 are passed on as they are.
        if (code == 0 || code > 32) {
            code = win::kErrorGenFailure;  // 31: no more specific code fits the range
        }
        throw ErrorReporterLaunchFailureException_t(GLO_HERE, "", code);
    }
    // Reap the reporter when it ends so that it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace err
