/*
 * Builds the cross-thread exception for a system error code, keeping the code and using its
 * decimal form as the sub-identifier.
 */
#include "dio/WindowsError.h"

#include <string>

#include "win/Error.h"
#include "win/LastError.h"

namespace dio {

// The last error is read here, so no system call may come between the failure and this throw.
WindowsError_t::WindowsError_t(const char* file, int line)
    : WindowsError_t(file, line, win::GetLastError()) {}

WindowsError_t::WindowsError_t(const char* file, int line, std::uint32_t code)
    : Exception_t(file, line, win::GetSystemMessage(code, 1033), std::to_string(code)),
      errorCode(code) {}

}  // namespace dio
