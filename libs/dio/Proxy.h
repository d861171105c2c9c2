#pragma once

#include <cstdint>

#include "dio/ReferenceIntf.h"
#include "dio/Stack.h"

namespace dio {

// Base of the worker-side proxies: holds the reference (not owned) calls go through.
class Proxy_t {
public:
    explicit Proxy_t(ReferenceIntf_t& reference) noexcept : reference_(&reference) {}

protected:
    ~Proxy_t() = default;

    // Pushes the method number onto a stack that holds the arguments, makes the call and,
    // unless it is one-way, pops the echoed method number and requires it to match
    // (dio::Exception_t). The results are then on the stack.
    void Invoke(Stack_t& stack, std::uint32_t method);

    ReferenceIntf_t& Reference() const noexcept { return *reference_; }

private:
    ReferenceIntf_t* reference_;
};

}  // namespace dio
