/*
 * Receives a forwarded fatal error: pops the six values in the reverse of the order
 * ProxyFatalDialog_t::Show pushed them and shows them through the served dialog. For a two-way
 * call, it pushes the method number back as the reply.
 */
#include "err/FatalDialogRef.h"

#include "dio/Exception.h"

namespace err {

void FatalDialogRef_t::Call(dio::Stack_t& stack) {
    const auto method = stack.PopValue<std::uint32_t>();
    if (method != 0) {
        throw dio::Exception_t(GLO_HERE);
    }
    FatalValues_t v;
    v.stackTrace = stack.PopVector();
    v.programAddress = stack.PopOptional();
    v.subId = stack.PopString();
    v.message = stack.PopString();
    v.line = stack.PopValue<std::uint16_t>();
    v.file = stack.PopString();
    GLO_ASSERT(stack.IsEmpty());
    dialog_->Show(v);
    if (!stack.OneWay()) {
        stack.PushValue<std::uint32_t>(method);
    }
}

}  // namespace err
