#pragma once
// A failing system call inside the cross-thread machinery. The message is the system text of
// the code (language 1033); the sub-identifier is the code in decimal.

#include <cstdint>

#include "dio/Exception.h"

namespace dio {

class WindowsError_t : public Exception_t {
public:
    // From the calling thread's last error (win::GetLastError()).
    WindowsError_t(const char* file, int line);
    WindowsError_t(const char* file, int line, std::uint32_t code);

    std::uint32_t ErrorCode() const noexcept { return errorCode; }

private:
    std::uint32_t errorCode;
};

}  // namespace dio
