#include "thr/WakeOnTime.h"

#include <sys/prctl.h>

namespace thr {

void WakeOnTime() noexcept {
    // The timer slack is the thread's own; 1 ns is the smallest the kernel takes.
    static_cast<void>(::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL));
}

}  // namespace thr
