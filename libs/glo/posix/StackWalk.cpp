/*
 * Captures return addresses with backtrace and turns each into an offset from its module's load
 * base using dladdr.
 */
#include "glo/StackWalk.h"

#include <dlfcn.h>
#include <execinfo.h>

namespace glo {

std::uint32_t ModuleRelative(const void* address) {
    Dl_info info{};
    auto raw = reinterpret_cast<std::uintptr_t>(address);
    // When no module is found, the absolute address is kept, cut to 32 bits.
    if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
        raw -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return static_cast<std::uint32_t>(raw);
}

void CaptureCurrentStack(StackTrace_t& trace) {
    trace.clear();
    // One extra slot, since frame 0 is dropped, so up to kMaxStackTrace caller frames remain.
    void* frames[kMaxStackTrace + 1];
    int n = backtrace(frames, static_cast<int>(kMaxStackTrace + 1));
    // Frame 0 is this function itself.
    for (int i = 1; i < n && trace.size() < kMaxStackTrace; ++i) {
        trace.push_back(ModuleRelative(frames[i]));
    }
}

}  // namespace glo
