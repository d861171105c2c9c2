#pragma once

#include "dio/ReferenceIntf.h"
#include "tui/ProgressDlgIntf.h"

namespace tui {

// The UI thread's receiver of progress-dialog calls: decodes each call and runs it on
// the dialog (not owned). Unknown method numbers, leftover arguments and the second call
// entry raise dio::Exception_t.
class ProgressDlgRef_t : public dio::ReferenceIntf_t {
public:
    explicit ProgressDlgRef_t(ProgressDlgIntf_t& dialog) noexcept : dialog_(&dialog) {}

    void Call(dio::Stack_t& stack) override;
    void CallSecondary(dio::Stack_t& stack) override;

private:
    ProgressDlgIntf_t* dialog_;
};

}  // namespace tui
