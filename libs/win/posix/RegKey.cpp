// The key store's folders and value files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "glo/Exception.h"
#include "win/ConstRegValue.h"
#include "win/Error.h"
#include "win/LastError.h"
#include "win/RegKey.h"

namespace win {
namespace {

// A key or value name that would step outside its folder is not a name in the store.
bool IsPlainName(const std::string& name) {
    // Refuses the empty name, "." and "..", and any name with a slash or NUL byte, so "a/b" or
    // ".." never reach the file system.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int OpenFolder(const RegKeyHandle_t& parent, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // With a parent descriptor the folder opens relative to it, otherwise by joining the parent's
    // path; O_DIRECTORY makes a plain file of that name fail with ENOTDIR.
    return parent.Fd() >= 0 ? ::openat(parent.Fd(), name.c_str(), flags)
                            : ::open((parent.Folder() + "/" + name).c_str(), flags);
}

// Returns a code rather than throwing, and sets opened only on success; a bad name returns invalid
// parameter without storing a last error, while an open failure stores one from errno.
std::uint32_t OpenLevel(const RegKeyHandle_t& parent, const std::string& subKey,
                        RegKeyHandlePtr_t& opened) {
    if (!IsPlainName(subKey)) {
        return kErrorInvalidParameter;
    }
    const int fd = OpenFolder(parent, subKey);
    if (fd < 0) {
        return SetLastErrorFromErrno(errno);
    }
    opened = RegKeyHandlePtr_t(new RegKeyHandle_t(fd, parent.Folder() + "/" + subKey));
    return kErrorSuccess;
}

// Suffixes of the other value types; a value is looked up as a file named after it plus its type's
// suffix, ".sz" for strings.
constexpr const char* kOtherTypes[] = {".expand_sz", ".multi_sz", ".dword", ".qword", ".binary"};

// Opens the value file relative to the key; -1 with errno when missing. Without waiting: a
// FIFO in the store's place would wait for a writer (fstat then refuses it).
int OpenValue(const RegKeyHandle_t& key, const std::string& file) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    return key.Fd() >= 0 ? ::openat(key.Fd(), file.c_str(), flags)
                         : ::open((key.Folder() + "/" + file).c_str(), flags);
}

bool ValueFileExists(const RegKeyHandle_t& key, const std::string& file) {
    struct stat st {};
    // Follows a symbolic link; any failure, not only a missing file, counts as absent.
    const int rc = key.Fd() >= 0 ? ::fstatat(key.Fd(), file.c_str(), &st, 0)
                                 : ::stat((key.Folder() + "/" + file).c_str(), &st);
    return rc == 0;
}

}  // namespace

RegKeyHandle_t::~RegKeyHandle_t() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string KeyStoreFolder() {
    const char* root = std::getenv(kKeyStoreVariable);
    // The variable counts only when it starts with '/'; unset, empty or relative values use the
    // default store.
    return root != nullptr && *root == '/' ? std::string(root) : std::string(kDefaultKeyStore);
}

// Opens only an existing key; the unnamed path argument is not used.
std::uint32_t RegKey_t::KeyReader_t::Open(const RegKeyHandle_t& parent, const std::string&,
                                          const std::string& subKey,
                                          RegKeyHandlePtr_t& opened) const {
    return OpenLevel(parent, subKey, opened);
}

std::uint32_t RegKey_t::KeyCreator_t::Open(const RegKeyHandle_t& parent, const std::string&,
                                           const std::string& subKey,
                                           RegKeyHandlePtr_t& opened) const {
    if (!IsPlainName(subKey)) {
        return kErrorInvalidParameter;
    }
    // New keys get mode 0755 as reduced by the umask; an existing entry is accepted and then
    // opened, so a plain file of that name fails in OpenLevel.
    const int rc = parent.Fd() >= 0 ? ::mkdirat(parent.Fd(), subKey.c_str(), 0755)
                                    : ::mkdir((parent.Folder() + "/" + subKey).c_str(), 0755);
    if (rc != 0 && errno != EEXIST) {
        return SetLastErrorFromErrno(errno);
    }
    return OpenLevel(parent, subKey, opened);
}

ConstRegValue_t::ConstRegValue_t(const RegKey_t& key, std::string valueName)
    : key_(key), valueName_(std::move(valueName)) {
    // The key path and value name joined by a backslash is the name every error below carries.
    const std::string name = key_.Path() + "\\" + valueName_;
    if (!IsPlainName(valueName_)) {
        throw RegError_t(GLO_HERE, name, kErrorInvalidParameter);
    }
    const RegKeyHandle_t& handle = key_.Handle();
    const int fd = OpenValue(handle, valueName_ + ".sz");
    // With no ".sz" file, a file of another type makes this invalid data; with none at all the
    // constructor returns and value_ is left unset.
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT) {
            throw RegError_t(GLO_HERE, name, SetLastErrorFromErrno(err));
        }
        for (const char* type : kOtherTypes) {
            if (ValueFileExists(handle, valueName_ + type)) {
                throw RegError_t(GLO_HERE, name, kErrorInvalidData);
            }
        }
        return;
    }
    // A value is a regular file: a device or FIFO in its place holds no value.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw RegError_t(GLO_HERE, name, kErrorInvalidData);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            const std::uint32_t code = SetLastErrorFromErrno(errno);
            ::close(fd);
            throw RegError_t(GLO_HERE, name, code);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after each read of up to 4096 bytes: a 70000-byte file throws at
        // 69632 bytes, while one of exactly 65536 bytes is read whole.
        if (bytes.size() > 65536) {
            ::close(fd);
            throw RegError_t(GLO_HERE, name, kErrorMoreData);
        }
    }
    ::close(fd);
    // A zero-terminated string; one line break at the end (as editors write it) is not
    // part of the value.
    bytes = bytes.substr(0, bytes.find('\0'));
    // Only one trailing line feed goes: "abc\n\n" keeps "abc\n", and a "\r\n" ending keeps its
    // "\r".
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
    }
    value_.Set(std::move(bytes));
}

}  // namespace win
