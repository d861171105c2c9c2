// Stack walks for hardware faults on x86-64 Linux.
//
// CaptureStackTrace prefers the unwinder (call-frame information, so frames without a
// frame pointer, such as the C library's, are walked too) when it runs inside the signal
// handler of the fault: it unwinds through the signal frame and records from the faulting
// instruction on. Otherwise it follows the frame-pointer chain from the saved registers.
// Memory on the chain is read through a pipe, so an unreadable word ends the walk instead
// of faulting.

#include "win/StackTrace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <cstring>
#include <mutex>

#include "glo/StackWalk.h"

namespace win {

namespace {

// The process-wide stack-walk lock; nothing else is taken while it is held.
std::mutex& WalkLock() {
    static std::mutex lock;
    return lock;
}

// A pipe through which memory is read safely: the kernel reports an unreadable source
// with EFAULT. Created on first use, under the walk lock.
int probe[2] = {-1, -1};

// Copies `size` bytes from `address` into `out`; false when any of it is unreadable.
// Raw system calls keep the sanitizers' interceptors out of the way. Caller holds the
// walk lock.
bool SafeRead(std::uintptr_t address, void* out, std::size_t size) {
    if (probe[0] < 0 && pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    if (syscall(SYS_write, probe[1], address, size) != static_cast<long>(size)) {
        return false;
    }
    return syscall(SYS_read, probe[0], out, size) == static_cast<long>(size);
}

bool InsideModule(std::uintptr_t address) {
    Dl_info info{};
    return address != 0 && dladdr(reinterpret_cast<const void*>(address), &info) != 0 &&
           info.dli_fbase != nullptr;
}

// Follows the chain of saved frame pointers: [fp] holds the caller's frame pointer and
// [fp + 8] the return address into the caller. Caller holds the walk lock.
void FollowFramePointers(std::uintptr_t fp, glo::StackTrace_t& trace) {
    while (trace.size() < glo::kMaxStackTrace) {
        if (fp == 0 || fp % 8 != 0) {
            return;
        }
        std::uintptr_t frame[2];
        if (!SafeRead(fp, frame, sizeof frame)) {
            return;
        }
        const std::uintptr_t next = frame[0];
        const std::uintptr_t ret = frame[1];
        if (!InsideModule(ret)) {
            return;
        }
        trace.push_back(glo::ModuleRelative(reinterpret_cast<const void*>(ret)));
        if (next == fp) {
            return;
        }
        fp = next;
    }
}

struct UnwindWalk_t {
    std::uintptr_t faultPc;
    bool started;
    glo::StackTrace_t* trace;
};

_Unwind_Reason_Code UnwindStep(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<UnwindWalk_t*>(arg);
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!walk->started) {
        // Frames of the handler itself come first; the frame after the signal frame
        // reports the faulting instruction exactly.
        if (ip != walk->faultPc || beforeInstruction == 0) {
            return _URC_NO_REASON;
        }
        walk->started = true;
    }
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    walk->trace->push_back(glo::ModuleRelative(reinterpret_cast<const void*>(ip)));
    return walk->trace->size() < glo::kMaxStackTrace ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

void CaptureStackTrace(const ExceptionPointers_t* pointers, glo::StackTrace_t& trace) {
    trace.clear();
    if (pointers == nullptr || pointers->contextRecord == nullptr) {
        return;
    }
    const auto* context = static_cast<const ucontext_t*>(pointers->contextRecord);
    const auto pc = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
    const auto fp = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RBP]);

    const std::lock_guard<std::mutex> hold(WalkLock());
    UnwindWalk_t walk{pc, false, &trace};
    _Unwind_Backtrace(&UnwindStep, &walk);
    if (!trace.empty()) {
        return;
    }
    // Not inside the fault's handler (or the unwinder could not pass the signal frame).
    trace.push_back(glo::ModuleRelative(reinterpret_cast<const void*>(pc)));
    FollowFramePointers(fp, trace);
}

void WalkFramePointers(glo::StackTrace_t& trace) {
    trace.clear();
    const auto fp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::lock_guard<std::mutex> hold(WalkLock());
    FollowFramePointers(fp, trace);
}

}  // namespace win
