#pragma once
// A worker's way into the UI thread: posts each call to the server window and waits for
// its completion or the worker's stop event.

#include <cstdint>

#include "dio/AccessPointIntf.h"
#include "dio/UIWindow.h"
#include "thr/Event.h"

namespace dio {

class UIAccessPoint_t : public AccessPointIntf_t {
public:
    // Keeps the window and duplicates the stop event. Each call brings its own
    // completion event (dio/PendingCall.h).
    UIAccessPoint_t(UIWindowPtr_t window, std::uint32_t message, const thr::Event_t& stopEvent);
    // Copies duplicate the stop event.
    UIAccessPoint_t(const UIAccessPoint_t& other);
    UIAccessPoint_t& operator=(const UIAccessPoint_t& other);
    ~UIAccessPoint_t() override;

    // Posts the call and waits for the first of its completion and the stop event:
    // completion returns (results are on the stack), the stop event raises
    // glo::Terminate_t and abandons the call (the UI side then drops it unserved, or
    // finishes it without touching this stack), a failure to post or wait raises
    // dio::WindowsError_t, a call that failed on the UI side raises dio::Exception_t.
    void Call(Stack_t& stack) override;

    const UIWindowPtr_t& Window() const noexcept { return window_; }
    std::uint32_t Message() const noexcept { return message_; }
    const thr::Event_t& StopEvent() const noexcept { return stop_; }

private:
    UIWindowPtr_t window_;
    std::uint32_t message_;
    thr::Event_t stop_;
};

}  // namespace dio
