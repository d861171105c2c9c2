/*
 * Returns the kernel's thread id from gettid, cast to 32 bits.
 */
#include "thr/ThreadId.h"

#include <unistd.h>

namespace thr {

std::uint32_t GetCurrentThreadId() noexcept {
    return static_cast<std::uint32_t>(::gettid());
}

}  // namespace thr
