#include "dio/UIAccessPoint.h"

#include <utility>

#include "dio/Exception.h"
#include "dio/PendingCall.h"
#include "dio/WindowsError.h"
#include "glo/Exception.h"
#include "win/Error.h"

namespace dio {
namespace {
// Windows' code for a post to a window that no longer exists.
constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
}  // namespace

UIAccessPoint_t::UIAccessPoint_t(UIWindowPtr_t window, std::uint32_t message,
                                 const thr::Event_t& stopEvent)
    : window_(std::move(window)), message_(message) {
    stopEvent.Duplicate(stop_);
}

UIAccessPoint_t::UIAccessPoint_t(const UIAccessPoint_t& other)
    : AccessPointIntf_t(), window_(other.window_), message_(other.message_) {
    other.stop_.Duplicate(stop_);
}

UIAccessPoint_t& UIAccessPoint_t::operator=(const UIAccessPoint_t& other) {
    if (this != &other) {
        UIAccessPoint_t copy(other);
        window_ = std::move(copy.window_);
        message_ = copy.message_;
        stop_ = std::move(copy.stop_);
    }
    return *this;
}

UIAccessPoint_t::~UIAccessPoint_t() = default;

void UIAccessPoint_t::Call(Stack_t& stack) {
    using State = PendingCall_t::State_t;
    const bool oneWay = stack.OneWay();
    auto call = std::make_shared<PendingCall_t>(std::move(stack));
    stack = Stack_t();
    stack.SetOneWay(oneWay);

    if (!window_ || !window_->PostCall(message_, call)) {
        throw WindowsError_t(GLO_HERE, kErrorInvalidWindowHandle);
    }
    for (;;) {
        std::size_t which = 0;
        try {
            // The stop event comes first: when both are set, stopping wins.
            which = thr::WaitForAny({&stop_, &call->CompletionEvent()}, thr::kInfinite);
        } catch (const win::Error_t&) {
            call->Abandon();
            throw WindowsError_t(GLO_HERE);
        }
        if (which == 0) {
            call->Abandon();
            throw glo::Terminate_t(GLO_HERE);
        }
        const State state = call->TakeResult(stack);
        switch (state) {
            case State::Done:
                return;
            case State::Failed:
                throw Exception_t(GLO_HERE);
            case State::Undelivered:
                throw WindowsError_t(GLO_HERE, kErrorInvalidWindowHandle);
            case State::Queued:
            case State::Serving:
            case State::Abandoned:
                if (oneWay) {
                    // A one-way method signalled us before it started its work; the
                    // rest of the call is no longer ours.
                    call->Abandon();
                    return;
                }
                break;  // not reached: only a one-way method signals early
        }
    }
}

}  // namespace dio
