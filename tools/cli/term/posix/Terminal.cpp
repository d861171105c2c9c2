#include "term/Terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "thr/Event.h"

namespace term {

namespace {

std::atomic<unsigned> windowChanges{0};

extern "C" void OnWindowChange(int) {
    windowChanges.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

bool HasDescriptor(std::FILE* stream) {
    return stream != nullptr && ::fileno(stream) >= 0;
}

std::size_t ReadBeside(std::FILE* stream, char* buffer, std::size_t size,
                       const thr::Event_t& stop) {
    const int fd = ::fileno(stream);
    // The wait wakes now and then even when nothing happens: a runtime that defers signal
    // handlers to its next call (a race detector does) runs a cancelling signal's handler at
    // the latest then, and the handler sets `stop`.
    constexpr std::uint32_t kWakeMilliseconds = 200;
    for (;;) {
        if (thr::WaitForDescriptorOrStop(fd, POLLIN, stop, kWakeMilliseconds) == 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

std::size_t TerminalColumns(std::FILE* stream) {
    if (stream == nullptr) {
        return 0;
    }
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

unsigned WindowChanges() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = &OnWindowChange;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
    });
    return windowChanges.load(std::memory_order_relaxed);
}

}  // namespace term
