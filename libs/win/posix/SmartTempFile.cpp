/*
 * Names a temporary file in the program's temp folder and unlinks that path when the object is
 * destroyed. With a nonzero unique number the path is only named, never created. Otherwise
 * CreateUnique creates an empty, owner-only file under a random hex name, retrying on collisions.
 * If that fails and the folder lacks owner write permission, the folder is set to 0700 and
 * creation is tried once more. Any remaining failure throws TempFileError_t, with the last error
 * set from errno.
 */
#include "win/SmartTempFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "win/Error.h"
#include "win/LastError.h"
#include "win/TempFolder.h"

namespace win {

namespace {

// win::Error_t with the folder appended to its message.
class TempFileError_t : public Error_t {
public:
    // The folder follows a newline, so it shows on its own line after the message.
    TempFileError_t(const char* file, int line, std::uint32_t code, const std::string& folder)
        : Error_t(file, line, code, {}, "\n" + folder) {}
};

// Uppercase hex without leading zeros, e.g. 0xBEEF gives "BEEF"; nine bytes fit eight digits plus
// the terminator.
std::string Hex(std::uint32_t n) {
    char text[9];
    std::snprintf(text, sizeof text, "%X", n);
    return text;
}

// Loops until the number is nonzero. When getrandom does not fill all four bytes, it falls back to
// the process id XOR the current time.
std::uint32_t RandomNumber() {
    std::uint32_t n = 0;
    while (n == 0) {
        if (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
            n = static_cast<std::uint32_t>(::getpid()) ^
                static_cast<std::uint32_t>(::time(nullptr));
        }
    }
    return n;
}

// Creates a new file with a random name; the errno of the failure, or 0.
int CreateUnique(const std::string& folder, const std::string& prefix, std::string& path) {
    // Each attempt draws a new name; only a name clash (EEXIST) or an interrupted open (EINTR) is
    // retried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + prefix + Hex(RandomNumber()) + ".tmp";
        // O_EXCL fails on an existing name instead of reusing it, and O_NOFOLLOW refuses a
        // symbolic link there.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        if (errno != EEXIST && errno != EINTR) {
            return errno;
        }
    }
    // A hundred clashes or interruptions in a row are reported as EEXIST.
    return EEXIST;
}

}  // namespace

SmartTempFile_t::SmartTempFile_t(const std::string& prefix, std::uint32_t unique) {
    const std::string folder = GetProgramTempFolder();
    if (unique != 0) {
        // The destructor still unlinks this path, even though this object did not create it.
        path_ = folder + prefix + Hex(unique) + ".tmp";
        return;
    }
    int err = CreateUnique(folder, prefix, path_);
    if (err == 0) {
        return;
    }
    struct stat st {};
    // Only a folder without owner write permission is repaired; any other failure throws straight
    // away.
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
        if (::chmod(folder.c_str(), 0700) != 0) {
            throw TempFileError_t(GLO_HERE, SetLastErrorFromErrno(errno), folder);
        }
        err = CreateUnique(folder, prefix, path_);
        if (err == 0) {
            return;
        }
    }
    throw TempFileError_t(GLO_HERE, SetLastErrorFromErrno(err), folder);
}

SmartTempFile_t::~SmartTempFile_t() {
    // Unlink errors are ignored, so a file already removed is not an error.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

}  // namespace win
