/*
 * Turns SIGINT and SIGTERM into a cancel request. The handler sets a flag and writes a count of
 * one to the event's handle, keeping errno intact for the interrupted code. The constructor clears
 * the flag and installs the handler, saving the former ones; the destructor restores them and then
 * forgets the handle.
 */
#include "Cancel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace cli {

namespace {

std::atomic<int> cancelFd{-1};
volatile sig_atomic_t interrupted = 0;
struct sigaction formerInt;
struct sigaction formerTerm;

extern "C" void OnSignal(int) {
    const int savedErrno = errno;
    interrupted = 1;
    const int fd = cancelFd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        // Nothing useful can be done about a failed write inside the handler.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

}  // namespace

CancelOnSignal_t::CancelOnSignal_t(const thr::Event_t& cancel) {
    interrupted = 0;
    cancelFd.store(cancel.Handle());
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &formerInt);
    sigaction(SIGTERM, &action, &formerTerm);
}

CancelOnSignal_t::~CancelOnSignal_t() {
    sigaction(SIGINT, &formerInt, nullptr);
    sigaction(SIGTERM, &formerTerm, nullptr);
    cancelFd.store(-1);
}

bool CancelOnSignal_t::Interrupted() noexcept {
    return interrupted != 0;
}

}  // namespace cli
