#include "term/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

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
