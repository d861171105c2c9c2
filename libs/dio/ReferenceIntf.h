#pragma once

#include "dio/Stack.h"

namespace dio {

// One end of a reference to a served object. On the UI side a reference decodes the call
// for its real object; on the worker side (RemoteReference_t) it forwards the call.
class ReferenceIntf_t {
public:
    virtual ~ReferenceIntf_t() = default;
    // A second call entry the program does not use; each reference says what it does.
    virtual void CallSecondary(Stack_t& stack) = 0;
    virtual void Call(Stack_t& stack) = 0;
};

}  // namespace dio
