#pragma once
// The calling thread's identifier as the system numbers threads (what a debugger or the
// process's task list shows), narrowed to 32 bits. The platform half is posix/ThreadId.cpp.

#include <cstdint>

namespace thr {

std::uint32_t GetCurrentThreadId() noexcept;

}  // namespace thr
