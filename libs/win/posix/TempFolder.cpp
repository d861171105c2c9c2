/*
 * Chooses and creates the per-user temp folder and the program's folder beneath it. Each must be a
 * real directory owned by the effective user, with no group or other permission bits.
 * ChooseTempFolder picks the path once. GetTempFolder caches it and ensures the folder on every
 * call. GetProgramTempFolder appends the product folder name and ensures that folder after its
 * parent. Links, non-directories, other owners and open permissions throw FileError_t with access
 * denied; other failures throw it with the last error taken from errno.
 */
#include "win/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"
#include "win/ProductName.h"

namespace win {

namespace {

[[noreturn]] void ThrowFromErrno(const char* file, int line, const std::string& path) {
    // errno is captured before the exception is built, so nothing in between can overwrite it.
    SetLastErrorFromErrno(errno);
    throw FileError_t(file, line, path);
}

[[noreturn]] void ThrowAccessDenied(const char* file, int line, const std::string& path) {
    SetLastError(kErrorAccessDenied);
    throw FileError_t(file, line, path);
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// Opens the folder itself, never through a link, and checks that it is ours and private.
// A folder we have just created is set to exactly 0700, whatever the umask.
void CheckPrivate(const std::string& folder, const std::string& path, bool created) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and a non-directory fails with ENOTDIR;
    // both count as access denied.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            ThrowAccessDenied(GLO_HERE, path);
        }
        ThrowFromErrno(GLO_HERE, path);
    }
    struct stat st {};
    // A new folder is forced to 0700. An existing one is refused if any group or other bit is set,
    // e.g. 0755 is refused and 0700 passes.
    const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                    (created ? ::fchmod(fd, 0700) == 0 : (st.st_mode & 077) == 0);
    ::close(fd);
    if (!ok) {
        ThrowAccessDenied(GLO_HERE, path);
    }
}

}  // namespace

// True only when this call created the folder. Trailing slashes are dropped, so "/tmp/x//" becomes
// "/tmp/x", and "/" alone returns false.
bool EnsureFolder(const std::string& path) {
    GLO_ASSERT(!path.empty());
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder == "/") {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        CheckPrivate(folder, path, true);
        return true;
    }
    // Any other mkdir failure, such as a missing parent, is thrown as is.
    if (errno != EEXIST) {
        ThrowFromErrno(GLO_HERE, path);
    }
    struct stat st {};
    // lstat sees a symbolic link itself, not its target.
    if (::lstat(folder.c_str(), &st) != 0) {
        ThrowFromErrno(GLO_HERE, path);
    }
    if (S_ISDIR(st.st_mode)) {
        CheckPrivate(folder, path, false);
        return false;
    }
    // A plain file of ours gives way to the folder; a link or someone else's file is
    // refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ThrowAccessDenied(GLO_HERE, path);
    }
    // The regular file is removed and a private folder is made in its place.
    if (::unlink(folder.c_str()) != 0 || ::mkdir(folder.c_str(), 0700) != 0) {
        ThrowFromErrno(GLO_HERE, path);
    }
    CheckPrivate(folder, path, true);
    return true;
}

std::string ChooseTempFolder(const char* runtimeDir, const char* tmpDir, unsigned uid) {
    struct stat st {};
    // The runtime directory is used as it is, with no per-user suffix; EnsureFolder then checks
    // its owner and mode.
    if (runtimeDir != nullptr && runtimeDir[0] == '/' && ::stat(runtimeDir, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        return WithSlash(runtimeDir);
    }
    // An unset or relative TMPDIR falls back to /tmp. With uid 1000, the result is "/tmp/" plus a
    // folder name ending in "-1000/".
    const std::string base = tmpDir != nullptr && tmpDir[0] == '/' ? tmpDir : "/tmp";
    return WithSlash(base) + "cardwright-" + std::to_string(uid) + "/";
}

std::string GetTempFolder() {
    static std::once_flag once;
    static std::string folder;
    // The environment is read once per process.
    std::call_once(once, [] {
        folder =
            ChooseTempFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), ::geteuid());
    });
    // Runs on every call, so a folder removed since is recreated and checked again.
    EnsureFolder(folder);
    return folder;
}

std::string GetProgramTempFolder() {
    static const std::string name = std::string(kProductFolderName) + "/";
    const std::string folder = GetTempFolder() + name;
    // GetTempFolder has already ensured the parent, so this mkdir does not fail for a missing
    // parent.
    EnsureFolder(folder);
    return folder;
}

}  // namespace win
