#pragma once

#include <cstdint>
#include <string>

#include "glo/Exception.h"

namespace err {

// The external error reporter could not be started. The value is the start request's
// failure code, never above 32.
class ErrorReporterLaunchFailureException_t : public glo::Exception_t {
public:
    ErrorReporterLaunchFailureException_t(const char* file, int line, std::string message,
                                          std::uint32_t value);
    std::uint32_t Value() const noexcept { return value_; }

private:
    std::uint32_t value_;
};

}  // namespace err
