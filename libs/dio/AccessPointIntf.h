#pragma once

#include "dio/Stack.h"

namespace dio {

// Carries one encoded call to the object it is addressed to and back.
class AccessPointIntf_t {
public:
    virtual ~AccessPointIntf_t() = default;
    virtual void Call(Stack_t& stack) = 0;
};

}  // namespace dio
