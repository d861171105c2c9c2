/*
 * Puts a Windows-style file interface on a POSIX descriptor: Open turns access masks, creation
 * dispositions and share modes into open flags and an flock lock, and each failure in Open stores
 * a last-error code before throwing FileError_t. The other methods work on the descriptor Open
 * stores and report errors through Fail, which reads errno, so it must be called straight after
 * the failing call. Close flushes a file opened for writing and releases the descriptor and resets
 * the object even when the flush throws.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/File.h"
#include "win/LastError.h"

namespace win {

namespace {

// What the file is to a failed open: an output when the call may create or change it.
FileRole_t OpenRole(std::uint32_t access, CreationDisposition_t creation) {
    return (access & kGenericWrite) != 0 || creation == kCreateNew || creation == kCreateAlways ||
                   creation == kOpenAlways
               ? FileRole_t::Output
               : FileRole_t::Input;
}

[[noreturn]] void ThrowOpenError(const char* file, int line, const std::string& path,
                                 FileRole_t role, int err) {
    SetLastErrorFromErrno(err);
    throw FileError_t(file, line, path, role, true);
}

// Read and write give O_RDWR, write alone O_WRONLY, and neither O_RDONLY, with O_CLOEXEC by
// default; the two dispositions that may open an existing path while creating add O_NOFOLLOW, so a
// symbolic link there makes open fail. A disposition outside the switch yields -1, which Open
// rejects.
int OpenFlags(std::uint32_t access, CreationDisposition_t creation) {
    int flags = O_CLOEXEC;
    const bool read = (access & kGenericRead) != 0;
    const bool write = (access & kGenericWrite) != 0;
    flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creation) {
        case kCreateNew:
            return flags | O_CREAT | O_EXCL;
        case kCreateAlways:
            return flags | O_CREAT | O_TRUNC | O_NOFOLLOW;
        case kOpenExisting:
            return flags;
        case kOpenAlways:
            return flags | O_CREAT | O_NOFOLLOW;
        case kTruncateExisting:
            return flags | O_TRUNC;
    }
    return -1;
}

}  // namespace

void File_t::Open(const std::string& path, std::uint32_t access, CreationDisposition_t creation,
                  std::uint32_t flagsAndAttributes, std::uint32_t shareMode,
                  const SecurityAttributes_t* security, Handle_t /*templateFile*/) {
    GLO_ASSERT(!IsOpen());
    int flags = OpenFlags(access, creation);
    const FileRole_t role = OpenRole(access, creation);
    // Truncation needs write access; this and an unknown disposition fail with invalid parameter
    // before anything is opened.
    if (flags < 0 || (creation == kTruncateExisting && (access & kGenericWrite) == 0)) {
        SetLastError(kErrorInvalidParameter);
        throw FileError_t(GLO_HERE, path, role, true);
    }
    // An inheritable handle drops O_CLOEXEC so the descriptor stays open across exec.
    if (security != nullptr && security->inheritHandle) {
        flags &= ~O_CLOEXEC;
    }
    // The mode matters only when open creates the file: the read-only attribute gives 0400,
    // otherwise 0600.
    const mode_t mode = (flagsAndAttributes & kAttributeReadOnly) ? 0400 : 0600;
    // A file opened to be read is opened without waiting (opening a FIFO would block until
    // someone writes to it), and only a regular file gets past the check below.
    const bool input = (flags & O_CREAT) == 0 && (access & kGenericWrite) == 0;
    if (input) {
        flags |= O_NONBLOCK;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ThrowOpenError(GLO_HERE, path, role, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowOpenError(GLO_HERE, path, role, err);
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder is not a file: access denied, with the errno that says why.
        ::close(fd);
        ThrowOpenError(GLO_HERE, path, role, EISDIR);
    }
    if (input && !S_ISREG(st.st_mode)) {
        // A FIFO, socket or device has no size to work with and may never end.
        ::close(fd);
        SetLastError(kErrorSeekOnDevice);
        throw FileError_t(GLO_HERE, path, role, true);
    }
    // Once the type is checked, the descriptor goes back to blocking mode so later reads wait for
    // data as usual.
    if (input && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowOpenError(GLO_HERE, path, role, err);
    }
    // No sharing takes an exclusive lock and any sharing a shared one; LOCK_NB makes a conflicting
    // lock fail at once instead of waiting. flock locks bind only other openers that also use
    // flock.
    const int lock = (shareMode == kShareNone ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd, lock) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            // Another opener holds the file: a sharing violation, not the system's EAGAIN.
            SetLastError(kErrorSharingViolation);
            throw FileError_t(GLO_HERE, path, role, true);
        }
        ThrowOpenError(GLO_HERE, path, role, err);
    }
    // The object takes the descriptor only after every check passed, so a failed Open leaves it
    // closed.
    handle_ = fd;
    access_ = access;
    path_ = path;
}

void File_t::Fail(const char* file, int line, FileRole_t role) const {
    SetLastErrorFromErrno(errno);
    throw FileError_t(file, line, path_, role);
}

std::uint64_t File_t::Size() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// Reads until count bytes arrive or end of file, so fewer than count means end of file. Example:
// count 10 with 4 bytes left reads 4, then 0, and returns 4.
std::uint32_t File_t::Read(void* buffer, std::uint32_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle_, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(GLO_HERE, FileRole_t::Input);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

// Loops over partial writes until all count bytes are out, so a normal return is always count.
std::uint32_t File_t::Write(const void* bytes, std::uint32_t count) {
    GLO_ASSERT((access_ & kGenericWrite) != 0);
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(handle_, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(GLO_HERE, FileRole_t::Output);
        }
        done += static_cast<std::uint32_t>(put);
    }
    return done;
}

std::uint64_t File_t::Position() const {
    const off_t pos = ::lseek(handle_, 0, SEEK_CUR);
    if (pos < 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
    return static_cast<std::uint64_t>(pos);
}

// Any method other than begin or current is taken as end.
std::uint64_t File_t::Seek(std::int64_t distance, SeekMethod_t method) {
    const int whence = method == kFileBegin     ? SEEK_SET
                       : method == kFileCurrent ? SEEK_CUR
                                                : SEEK_END;
    const off_t pos = ::lseek(handle_, static_cast<off_t>(distance), whence);
    if (pos < 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
    return static_cast<std::uint64_t>(pos);
}

// Moving to the start first makes the next write land at offset 0 rather than past the new end.
void File_t::Truncate() {
    if (::lseek(handle_, 0, SEEK_SET) < 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
    if (::ftruncate(handle_, 0) != 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
}

// A hint only: its result is ignored and a closed file is skipped.
void File_t::ReadAhead(std::uint64_t offset, std::uint64_t length) const noexcept {
    if (handle_ != kInvalidHandle) {
        ::posix_fadvise(handle_, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
    }
}

void File_t::Flush() {
    GLO_ASSERT((access_ & kGenericWrite) != 0);
    if (::fsync(handle_) != 0) {
        Fail(GLO_HERE, FileRole_t::Output);
    }
}

glo::Time_t File_t::LastWriteTime() const {
    GLO_ASSERT((access_ & kGenericRead) != 0);
    struct stat st {};
    if (::fstat(handle_, &st) != 0) {
        Fail(GLO_HERE, FileRole_t::Unknown);
    }
    // Only whole seconds are kept; a time outside the signed 32-bit range is reported as invalid
    // parameter.
    if (st.st_mtim.tv_sec < std::numeric_limits<std::int32_t>::min() ||
        st.st_mtim.tv_sec > std::numeric_limits<std::int32_t>::max()) {
        throw Error_t(GLO_HERE, kErrorInvalidParameter);
    }
    return glo::Time_t(static_cast<std::int32_t>(st.st_mtim.tv_sec));
}

void File_t::Close() {
    if (!IsOpen()) {
        return;
    }
    const int fd = handle_;
    // Release's destructor closes the descriptor and clears the fields at scope end, after Flush,
    // whether Flush returns or throws.
    struct Release {
        File_t& file;
        int fd;
        ~Release() {
            ::close(fd);
            file.handle_ = kInvalidHandle;
            file.access_ = 0;
            file.path_.clear();
        }
    } release{*this, fd};
    if (access_ & kGenericWrite) {
        Flush();
    }
}

}  // namespace win
