#pragma once
// The UI thread's end of cross-thread calls: runs each call on the objects registered in
// a local access point and completes it.

#include <memory>

#include "dio/LocalAccessPoint.h"
#include "dio/PendingCall.h"
#include "dio/Stack.h"
#include "thr/Event.h"

namespace dio {

class UIServer_t {
public:
    explicit UIServer_t(LocalAccessPoint_t& accessPoint);
    virtual ~UIServer_t();
    UIServer_t(const UIServer_t&) = delete;
    UIServer_t& operator=(const UIServer_t&) = delete;

    // Runs the call on the stack and, unless it is one-way, sets the completion event.
    // A missing parameter raises dio::Exception_t; so do the failures of the call itself.
    virtual void Dispatch(Stack_t* stack, thr::Event_t* completion);

    // Serves one call a worker posted: an abandoned call is dropped untouched; a call
    // that raises completes as failed (its worker raises dio::Exception_t) and the
    // exception goes on to the caller.
    void Serve(const std::shared_ptr<PendingCall_t>& call);

    // Lives as long as this server; server windows hold it weakly to tell whether the
    // server still exists when a queued call comes up.
    std::weak_ptr<UIServer_t*> Token() const { return token_; }

private:
    LocalAccessPoint_t* accessPoint_;
    std::shared_ptr<UIServer_t*> token_;
};

}  // namespace dio
