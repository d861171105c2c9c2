#pragma once
// The drawing layer's own exceptions.

#include <string>

#include "glo/Exception.h"

namespace gdi {

class Exception_t : public glo::Exception_t {
public:
    Exception_t(const char* file, int line, std::string message = {}, std::string subId = {});
};

// An off-screen buffer could not be made, or could not be copied to the screen.
class RenderFailed_t : public Exception_t {
public:
    RenderFailed_t(const char* file, int line, std::string message = {});
};

}  // namespace gdi
