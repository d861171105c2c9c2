/*
 * Decodes a message-box call from a dio stack by popping the method number, then the help id, type
 * and text, and hands it to the box. On a two-way call it pushes back the button code for Show and
 * then the method number.
 */
#include "tui/MessageBoxRef.h"

#include "dio/Exception.h"
#include "thr/Event.h"

namespace tui {

void MessageBoxRef_t::Call(dio::Stack_t& stack) {
    const auto number = stack.PopValue<std::uint32_t>();
    if (number > static_cast<std::uint32_t>(MessageBoxMethod_t::ShowAndContinue)) {
        throw dio::Exception_t(GLO_HERE);
    }
    const auto helpId = stack.PopValue<std::uint32_t>();
    const auto type = stack.PopValue<std::uint32_t>();
    const std::string text = stack.PopString();
    // Leftover arguments reject the call before any box is shown.
    if (!stack.IsEmpty()) {
        throw dio::Exception_t(GLO_HERE);
    }
    if (static_cast<MessageBoxMethod_t>(number) == MessageBoxMethod_t::ShowAndContinue) {
        // Completion is set only for a one-way call that carries one.
        if (stack.OneWay() && stack.Completion() != nullptr) {
            stack.Completion()->Set();
        }
        box_->ShowAndContinue(text, type, helpId);
    } else {
        const std::int32_t button = box_->Show(text, type, helpId);
        // A one-way call has no reply, so the button code is dropped.
        if (!stack.OneWay()) {
            stack.PushValue<std::int32_t>(button);
        }
    }
    if (!stack.OneWay()) {
        stack.PushValue<std::uint32_t>(number);
    }
}

void MessageBoxRef_t::CallSecondary(dio::Stack_t&) {
    throw dio::Exception_t(GLO_HERE);
}

}  // namespace tui
