/*
 * Lists the entries of one folder whose names match a shell wildcard: the constructor splits the
 * pattern into folder and name pattern, opens the folder and moves to the first match, and Next
 * moves on. When no match is left the folder is closed and found_ cleared. A folder that does not
 * exist yields an empty listing rather than an error.
 */
#include "win/FoundFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace win {

namespace {

DIR* Dir(void* handle) {
    return static_cast<DIR*>(handle);
}

}  // namespace

FoundFile_t::FoundFile_t(const std::string& pattern) {
    std::string path = pattern;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    namePattern_ = slash == std::string::npos ? path : path.substr(slash + 1);

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        const std::uint32_t code = SetLastErrorFromErrno(errno);
        if (code == kErrorFileNotFound || code == kErrorPathNotFound || code == kErrorNoMoreFiles) {
            return;
        }
        if (code == kErrorNotReady) {
            throw DeviceNotReadyError_t(GLO_HERE, pattern, code);
        }
        throw FileError_t(GLO_HERE, code, pattern);
    }
    dir_ = dir;
    if (!Advance()) {
        Close();
    }
}

FoundFile_t::~FoundFile_t() {
    try {
        Close();
    } catch (...) {
        // The handle is gone either way; nothing to report from a destructor.
    }
}

bool FoundFile_t::Advance() {
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, reset here, tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(Dir(dir_));
        if (entry == nullptr) {
            if (errno != 0) {
                found_ = false;
                throw Error_t(GLO_HERE, SetLastErrorFromErrno(errno));
            }
            return false;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            ::fnmatch(namePattern_.c_str(), name, 0) != 0) {
            continue;
        }
        struct stat st {};
        const int fd = ::dirfd(Dir(dir_));
        // A symbolic link is described by its target, or by the link itself when the target cannot
        // be read.
        if (::fstatat(fd, name, &st, 0) != 0 &&
            ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since it was listed
        }
        name_ = name;
        isFolder_ = S_ISDIR(st.st_mode);
        lastWrite_ = st.st_mtim.tv_sec;
        found_ = true;
        return true;
    }
}

void FoundFile_t::Next() {
    GLO_ASSERT(dir_ != nullptr && found_);
    if (!Advance()) {
        found_ = false;
        Close();
    }
}

void FoundFile_t::Close() {
    found_ = false;
    if (dir_ == nullptr) {
        return;
    }
    DIR* dir = Dir(dir_);
    // The pointer is cleared before closedir, so a failing close still leaves the object closed
    // and a second Close does nothing.
    dir_ = nullptr;
    if (::closedir(dir) != 0) {
        throw Error_t(GLO_HERE, SetLastErrorFromErrno(errno));
    }
}

glo::Time_t FoundFile_t::LastWriteTime() const {
    if (lastWrite_ < std::numeric_limits<std::int32_t>::min() ||
        lastWrite_ > std::numeric_limits<std::int32_t>::max()) {
        throw Error_t(GLO_HERE, kErrorInvalidParameter);
    }
    return glo::Time_t(static_cast<std::int32_t>(lastWrite_));
}

}  // namespace win
