#pragma once
// The base of the cross-thread machinery's own exceptions.

#include <string>

#include "glo/Exception.h"

namespace dio {

class Exception_t : public glo::Exception_t {
public:
    Exception_t(const char* file, int line, std::string message = {}, std::string subId = {});
};

}  // namespace dio
