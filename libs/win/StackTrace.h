#pragma once
// Stack traces for hardware faults: return addresses, innermost first, as 32-bit offsets
// into the module that holds them, at most glo::kMaxStackTrace entries. All walks in the
// process are serialised by one lock, the innermost lock of the program.

#include "glo/Exception.h"
#include "win/StructuredException.h"

namespace win {

// The faulting instruction, then the return addresses of its callers, walked from the
// processor state in `pointers`. Leaves `trace` empty when there is no processor state.
void CaptureStackTrace(const ExceptionPointers_t* pointers, glo::StackTrace_t& trace);

// Walks the frame-pointer chain from the caller's frame; stops at a misaligned or
// unreadable frame or at a return address outside every loaded module.
void WalkFramePointers(glo::StackTrace_t& trace);

}  // namespace win
