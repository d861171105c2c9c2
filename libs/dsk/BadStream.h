#pragma once
// Raised when a medium does not hold a valid disk image. It carries only the raise site:
// the source file and line of the check that failed; message and sub-identifier are empty.

#include "glo/Exception.h"

namespace dsk {

class BadStream_t : public glo::Exception_t {
public:
    BadStream_t(const char* file, int line);
};

}  // namespace dsk
