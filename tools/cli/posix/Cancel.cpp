#include "Cancel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace cli {

namespace {

// The setter lives in a static: the handler reads it only while cancelArmed is true.
thr::Event_t::SignalSetter_t cancelSetter;
std::atomic<bool> cancelArmed{false};
volatile sig_atomic_t interrupted = 0;
struct sigaction formerInt;
struct sigaction formerTerm;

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
    sigaction(SIGINT, &action, &formerInt);
    sigaction(SIGTERM, &action, &formerTerm);
}

CancelOnSignal_t::~CancelOnSignal_t() {
    sigaction(SIGINT, &formerInt, nullptr);
    sigaction(SIGTERM, &formerTerm, nullptr);
    cancelArmed.store(false);
}

bool CancelOnSignal_t::Interrupted() noexcept {
    return interrupted != 0;
}

}  // namespace cli
