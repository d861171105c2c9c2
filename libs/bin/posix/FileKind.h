#pragma once
// What a file that is no regular file is, in words for messages: the kinds that an output or
// a configuration file must never be.

#include <sys/stat.h>

namespace bin::posix {

// "a character device", "a block device", "a FIFO" or "a socket"; null for any other kind.
inline const char* SpecialKind(mode_t mode) noexcept {
    switch (mode & S_IFMT) {
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        default:
            return nullptr;
    }
}

}  // namespace bin::posix
