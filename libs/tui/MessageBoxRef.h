#pragma once

#include "dio/ReferenceIntf.h"
#include "tui/MessageBoxIntf.h"

namespace tui {

// The UI thread's receiver of message-box calls (the box is not owned). Method 1 signals
// the caller's completion before the box is shown, so the worker goes on at once.
// Other method numbers, leftover arguments and the second call entry raise
// dio::Exception_t.
class MessageBoxRef_t : public dio::ReferenceIntf_t {
public:
    explicit MessageBoxRef_t(MessageBoxIntf_t& box) noexcept : box_(&box) {}

    void Call(dio::Stack_t& stack) override;
    void CallSecondary(dio::Stack_t& stack) override;

private:
    MessageBoxIntf_t* box_;
};

}  // namespace tui
