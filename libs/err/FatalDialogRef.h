#pragma once

#include "dio/ReferenceIntf.h"
#include "err/FatalDialogIntf.h"

namespace err {

// The UI thread's receiver of forwarded fatal errors: runs Show of the served dialog
// (not owned). Only method 0 is accepted; both call entries behave alike.
class FatalDialogRef_t : public dio::ReferenceIntf_t {
public:
    explicit FatalDialogRef_t(FatalDialogIntf_t& dialog) noexcept : dialog_(&dialog) {}

    void Call(dio::Stack_t& stack) override;
    void CallSecondary(dio::Stack_t& stack) override { Call(stack); }

private:
    FatalDialogIntf_t* dialog_;
};

}  // namespace err
