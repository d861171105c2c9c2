#include "Cancel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace cli {

namespace {

// The setter lives in a static: the handler reads it only while cancelArmed is true.
thr::Event_t::SignalSetter_t cancelSetter;
std::atomic<bool> cancelArmed{false};
volatile sig_atomic_t interrupted = 0;
// The signals that cancel, and the handlers they had before.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction formerActions[std::size(kSignals)];

extern "C" void OnSignal(int) {
    const int savedErrno = errno;
    interrupted = 1;
    if (cancelArmed.load()) {
        cancelSetter.Set();  // nothing useful can be done about a failure inside the handler
    }
    errno = savedErrno;
}

}  // namespace

CancelOnSignal_t::CancelOnSignal_t(const thr::Event_t& cancel) {
    interrupted = 0;
    cancelArmed.store(false);
    cancelSetter = cancel.SignalSetter();
    cancelArmed.store(true);
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &formerActions[i]);
    }
}

CancelOnSignal_t::~CancelOnSignal_t() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &formerActions[i], nullptr);
    }
    cancelArmed.store(false);
}

bool CancelOnSignal_t::Interrupted() noexcept {
    return interrupted != 0;
}

}  // namespace cli
