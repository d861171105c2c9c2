/*
 * Tags each call with its method number and checks the echo the served side returns.
 */
#include "dio/Proxy.h"

#include "dio/Exception.h"

namespace dio {

void Proxy_t::Invoke(Stack_t& stack, std::uint32_t method) {
    stack.PushValue<std::uint32_t>(method);
    reference_->Call(stack);
    if (!stack.OneWay() && stack.PopValue<std::uint32_t>() != method) {
        throw Exception_t(GLO_HERE);
    }
}

}  // namespace dio
