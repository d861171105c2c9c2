/*
 * Reads a configuration file with plain descriptor calls: it opens without blocking, checks with
 * fstat on that same descriptor that it is a regular file within maxSize, then reads it in 4 KiB
 * pieces, checking the limit again as text grows. Every refusal goes through Refuse, which throws
 * glo::Exception_t with a sentence built from what, the path and the reason.
 */
#include "bin/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bin/posix/FileKind.h"
#include "glo/Exception.h"

namespace bin {

namespace {

// What a file that is not regular is, for the message.
const char* KindOf(mode_t mode) {
    // A folder is checked first; any mode that SpecialKind does not name falls back to the generic
    // phrase, which the caller recognises by its text.
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    const char* special = posix::SpecialKind(mode);
    return special != nullptr ? special : "not a regular file";
}

[[noreturn]] void Refuse(const char* what, const std::string& path, const std::string& why) {
    std::string text = "The ";
    text += what;
    text += " " + path + " " + why;
    throw glo::Exception_t(GLO_HERE, text);
}

// Closes the descriptor when ReadConfigFile leaves, whether it returns or Refuse throws.
class Descriptor_t {
public:
    explicit Descriptor_t(int fd) noexcept : fd_(fd) {}
    ~Descriptor_t() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor_t(const Descriptor_t&) = delete;
    Descriptor_t& operator=(const Descriptor_t&) = delete;
    int Get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace

bool ReadConfigFile(const std::string& path, std::string& text, std::size_t maxSize,
                    const char* what) {
    // Cleared first, so a false return leaves text empty.
    text.clear();
    // Without waiting: opening a FIFO for reading would wait for a writer.
    const Descriptor_t file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        const int err = errno;
        // ENOTDIR counts as missing: a path component that is a plain file means the named file
        // cannot exist.
        if (err == ENOENT || err == ENOTDIR) {
            return false;
        }
        Refuse(what, path, std::string("cannot be read: ") + std::strerror(err));
    }
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(file.Get(), &info) != 0) {
        Refuse(what, path, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        const char* kind = KindOf(info.st_mode);
        Refuse(what, path,
               std::string("is ") + kind +
                   (std::strcmp(kind, "not a regular file") == 0 ? "" : ", not a regular file"));
    }
    const std::string tooLarge =
        "is larger than " + std::to_string(maxSize) + " bytes, the most a " + what + " may hold";
    // An early refusal from the recorded size; the loop below still guards a file that grows after
    // fstat.
    if (static_cast<std::uint64_t>(info.st_size) > maxSize) {
        Refuse(what, path, tooLarge);
    }
    // The size may change while it is read: never read more than one byte past the limit.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Refuse(what, path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // With maxSize 1048576, a file that has grown past that size is refused on the piece that
        // crosses the limit, and the partial text is dropped.
        if (text.size() > maxSize) {
            text.clear();
            Refuse(what, path, tooLarge);
        }
    }
}

}  // namespace bin
