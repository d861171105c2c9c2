/*
 * Keeps the start request's failure code next to the base exception's location and message; the
 * constructor asserts the code is at most 32.
 */
#include "err/ErrorReporterLaunchFailureException.h"

#include <utility>

namespace err {

ErrorReporterLaunchFailureException_t::ErrorReporterLaunchFailureException_t(const char* file,
                                                                             int line,
                                                                             std::string message_,
                                                                             std::uint32_t value)
    : glo::Exception_t(file, line, std::move(message_)), value_(value) {
    GLO_ASSERT(value <= 32);
}

}  // namespace err
