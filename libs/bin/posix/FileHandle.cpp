#include "bin/FileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>

#include "bin/posix/FileKind.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace bin {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;
// Tries at names for a temporary file before giving up on a folder full of them.
constexpr int kTemporaryNameTries = 100;
// Tries at opening a file to append to while other processes make and remove it.
constexpr int kAppendOpenTries = 100;

// Every failure raised here is on a file being written; `atOpen` when it could not be made.
[[noreturn]] void Raise(int err, const std::string& path, bool atOpen = false) {
    win::SetLastErrorFromErrno(err);
    throw win::FileError_t(GLO_HERE, path, win::FileRole_t::Output, atOpen);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Raises the failure of an output that must not replace the special file at path.
void RefuseSpecial(const std::string& path) {
    if (FileHandle_t::SpecialFileKind(path) != nullptr) {
        Raise(EEXIST, path, true);
    }
}

}  // namespace

FileHandle_t::FileHandle_t(FileHandle_t&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_), path_(std::move(other.path_)) {}

FileHandle_t& FileHandle_t::operator=(FileHandle_t&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0 && owned_) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        owned_ = other.owned_;
        path_ = std::move(other.path_);
    }
    return *this;
}

FileHandle_t::~FileHandle_t() {
    if (fd_ >= 0 && owned_) {
        ::close(fd_);
    }
}

void FileHandle_t::Fail(int err) const {
    Raise(err, path_);
}

FileHandle_t FileHandle_t::OpenForReading(const std::string& path, std::uint64_t& size) {
    size = 0;
    // Without waiting: opening a FIFO would block until someone writes to it. Only a regular
    // file has a size to read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    FileHandle_t file(fd, path, true);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return {};
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return {};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    size = static_cast<std::uint64_t>(end);
    return file;
}

FileHandle_t FileHandle_t::CreateForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), kWriteFlags | O_TRUNC, kNewFileMode);
    if (fd < 0) {
        Raise(errno, path, true);
    }
    return FileHandle_t(fd, path, true);
}

FileHandle_t FileHandle_t::CreateBeside(const std::string& path, std::string& temporaryPath) {
    const std::string folder = FolderOf(path);
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        Raise(EISDIR, path, true);
    }
    RefuseSpecial(path);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        // Hidden, and marked as ours, so that a leftover from a crash is easy to recognise.
        const std::string candidate = folder + "/." + name + "." + tag + ".tmp";
        const int fd = ::open(candidate.c_str(), kWriteFlags | O_EXCL, kNewFileMode);
        if (fd >= 0) {
            temporaryPath = candidate;
            // Failures name the output: the temporary file is ours, not the caller's.
            return FileHandle_t(fd, path, true);
        }
        if (errno != EEXIST) {
            Raise(errno, path, true);
        }
    }
    Raise(EEXIST, path, true);
}

FileHandle_t FileHandle_t::OpenForAppending(const std::string& path, std::uint64_t& size,
                                            bool* created) {
    // Not blocked by a FIFO without a reader; a regular file ignores the flag.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_APPEND | O_NONBLOCK;
    int fd = -1;
    bool made = false;
    // An existing file, else a new one; when another process makes it in between, that one.
    for (int tries = 0; fd < 0 && tries < kAppendOpenTries; ++tries) {
        fd = ::open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) {
            break;
        }
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kNewFileMode);
        made = fd >= 0;
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        Raise(errno, path);
    }
    if (created != nullptr) {
        *created = made;
    }
    FileHandle_t file(fd, path, true);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Raise(errno, path);
    }
    if (!S_ISREG(info.st_mode)) {
        Raise(EINVAL, path);
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

FileHandle_t FileHandle_t::StandardOutput() {
    return FileHandle_t(STDOUT_FILENO, "-", false);
}

void FileHandle_t::Rename(const std::string& from, const std::string& to) {
    RefuseSpecial(to);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // The output's name could not be made: a folder there, say.
        Raise(errno, to, true);
    }
    SyncFolderOf(to);
}

void FileHandle_t::SyncFolderOf(const std::string& path) {
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        Raise(errno, path);
    }
    const int synced = ::fsync(folder);
    const int err = errno;
    ::close(folder);
    if (synced != 0) {
        Raise(err, path);
    }
}

const char* FileHandle_t::SpecialFileKind(const std::string& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return nullptr;
    }
    return posix::SpecialKind(info.st_mode);
}

void FileHandle_t::Remove(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

bool FileHandle_t::ReadAt(std::uint64_t offset, byte* data, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t got = ::pread(fd_, data, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void FileHandle_t::Write(const byte* data, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd_, data, n);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            Fail(put < 0 ? errno : ENOSPC);
        }
        data += put;
        n -= static_cast<std::size_t>(put);
    }
}

void FileHandle_t::Seek(std::uint64_t position) {
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        Fail(errno);
    }
}

void FileHandle_t::Sync() {
    if (::fsync(fd_) != 0) {
        Fail(errno);
    }
}

void FileHandle_t::LockExclusive(std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EWOULDBLOCK) {
            Fail(err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw win::FileError_t(GLO_HERE, win::kErrorLockViolation, path_,
                                   win::FileRole_t::Output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::uint64_t FileHandle_t::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        Fail(errno);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool FileHandle_t::Truncate(std::uint64_t size) noexcept {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void FileHandle_t::Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || !owned_) {
        return;
    }
    if (::close(fd) != 0) {
        Fail(errno);
    }
}

}  // namespace bin
