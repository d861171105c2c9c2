/*
 * Passes the location, message and sub-id unchanged to the glo::Exception_t base.
 */
#include "dio/Exception.h"

#include <utility>

namespace dio {

Exception_t::Exception_t(const char* file, int line, std::string message_, std::string subId_)
    : glo::Exception_t(file, line, std::move(message_), std::move(subId_)) {}

}  // namespace dio
