#include "dsk/FileMedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace dsk {

namespace {

[[noreturn]] void Fail(const char* file, int line, int err, const std::string& path) {
    win::SetLastErrorFromErrno(err);
    throw win::FileError_t(file, line, path);
}

}  // namespace

FileMedia_t::FileMedia_t(const std::string& path_, bool readOnly_)
    : path(path_), readOnly(readOnly_) {
    fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        Fail(GLO_HERE, errno, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        Fail(GLO_HERE, err, path);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        Fail(GLO_HERE, EISDIR, path);
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        const int err = errno;
        ::close(fd);
        Fail(GLO_HERE, err, path);
    }
    const auto cap = std::numeric_limits<std::uint32_t>::max();
    size = static_cast<std::uint64_t>(end) > cap ? cap : static_cast<std::uint32_t>(end);
}

FileMedia_t::~FileMedia_t() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void FileMedia_t::Write(const std::uint8_t* data, std::uint32_t count) {
    GLO_ASSERT(!readOnly);
    GLO_ASSERT(std::uint64_t{pos} + count <= std::numeric_limits<std::uint32_t>::max());
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, data + done, count - done, off_t{pos} + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(GLO_HERE, errno, path);
        }
        done += static_cast<std::uint32_t>(n);
    }
    pos += count;
    if (pos > size) {
        size = pos;
    }
}

std::uint32_t FileMedia_t::Read(std::uint8_t* data, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, data + done, count - done, off_t{pos} + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(GLO_HERE, errno, path);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    pos += done;
    return done;
}

}  // namespace dsk
