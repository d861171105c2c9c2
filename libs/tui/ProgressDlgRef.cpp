/*
 * Decodes a progress-dialog call from a dio stack. The method number comes first, then that
 * method's arguments in the order popped, and the stack must be empty before the dialog is called.
 * Unknown numbers and the second call entry throw dio::Exception_t, and a two-way call gets the
 * method number pushed back as its reply.
 */
#include "tui/ProgressDlgRef.h"

#include <string>

#include "dio/Exception.h"

namespace tui {
namespace {
void RequireEmpty(const dio::Stack_t& s) {
    if (!s.IsEmpty()) {
        throw dio::Exception_t(GLO_HERE);
    }
}
}  // namespace

void ProgressDlgRef_t::Call(dio::Stack_t& stack) {
    const auto number = stack.PopValue<std::uint32_t>();
    switch (static_cast<ProgressMethod_t>(number)) {
        case ProgressMethod_t::SetItemText: {
            // The text comes off the stack before the control number.
            const std::string text = stack.PopString();
            const auto control = stack.PopValue<std::uint32_t>();
            RequireEmpty(stack);
            dialog_->SetItemText(control, text);
            break;
        }
        case ProgressMethod_t::SetPosition: {
            const auto position = stack.PopValue<std::uint32_t>();
            RequireEmpty(stack);
            dialog_->SetPosition(position);
            break;
        }
        case ProgressMethod_t::SetCaption: {
            const std::string text = stack.PopString();
            RequireEmpty(stack);
            dialog_->SetCaption(text);
            break;
        }
// Each method without arguments only checks that the stack is empty and calls the dialog method of
// the same name.
#define CW_NO_ARGS(name)         \
    case ProgressMethod_t::name: \
        RequireEmpty(stack);     \
        dialog_->name();         \
        break;
            CW_NO_ARGS(ShowBar)
            CW_NO_ARGS(HideBar)
            CW_NO_ARGS(StartAnimation)
            CW_NO_ARGS(StopAnimation)
            CW_NO_ARGS(LockCancel)
            CW_NO_ARGS(UnlockCancel)
            CW_NO_ARGS(HideCancel)
            CW_NO_ARGS(ShowCancel)
            CW_NO_ARGS(MarkDone)
            CW_NO_ARGS(Close)
#undef CW_NO_ARGS
        default:
            throw dio::Exception_t(GLO_HERE);
    }
    // One-way calls get no reply, so nothing is pushed back for them.
    if (!stack.OneWay()) {
        stack.PushValue<std::uint32_t>(number);
    }
}

void ProgressDlgRef_t::CallSecondary(dio::Stack_t&) {
    throw dio::Exception_t(GLO_HERE);
}

}  // namespace tui
