#pragma once
// Stack capture for exceptions. Addresses are 32-bit offsets from the start of the
// module (executable or shared object) that contains them, so a report can be
// symbolised with addr2line; at most kMaxStackTrace entries, innermost first.

#include "glo/Exception.h"

namespace glo {

// Fills `trace` with the return addresses of the calling thread's stack, the caller's
// own frame first.
void CaptureCurrentStack(StackTrace_t& trace);

// Converts one absolute program address to its module-relative 32-bit form.
std::uint32_t ModuleRelative(const void* address);

}  // namespace glo
