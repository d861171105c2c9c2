#include "term/Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "thr/Event.h"

namespace term {

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

bool HasDescriptor(std::FILE* stream) {
    return stream != nullptr && ::fileno(stream) >= 0;
}

std::size_t ReadBeside(std::FILE* stream, char* buffer, std::size_t size,
                       const thr::Event_t& stop) {
    const int fd = ::fileno(stream);
    for (;;) {
        thr::WaitForDescriptorOrStop(fd, POLLIN, stop, thr::kInfinite);
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

}  // namespace term
