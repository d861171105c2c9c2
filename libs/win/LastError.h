#pragma once
// The calling thread's last-error slot, in the Windows numbering. The POSIX half of each
// library sets it right after a failing system call (SetLastErrorFromErrno) and before it
// raises win::Error_t or one of its children.

#include <cstdint>

namespace win {

std::uint32_t GetLastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;

// Maps an errno value to the Windows code callers branch on (ENOENT -> 2, EACCES -> 5, ...).
std::uint32_t ErrorCodeFromErrno(int err) noexcept;

// SetLastError(ErrorCodeFromErrno(err)), keeping err beside the code; returns the code.
std::uint32_t SetLastErrorFromErrno(int err) noexcept;

// The errno behind the last error when it was set from one (SetLastErrorFromErrno), else 0
// (SetLastError clears it).
int GetLastErrno() noexcept;

}  // namespace win
