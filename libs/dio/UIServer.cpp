/*
 * Runs cross-thread calls on the UI thread through the local access point: Dispatch takes a bare
 * stack and event, Serve a worker's pending call whose outcome it records. The token points at
 * this server, so its weak copies expire on destruction.
 */
#include "dio/UIServer.h"

#include "dio/Exception.h"

namespace dio {

UIServer_t::UIServer_t(LocalAccessPoint_t& accessPoint)
    : accessPoint_(&accessPoint), token_(std::make_shared<UIServer_t*>(this)) {}

UIServer_t::~UIServer_t() = default;

void UIServer_t::Dispatch(Stack_t* stack, thr::Event_t* completion) {
    if (stack == nullptr || completion == nullptr) {
        throw Exception_t(GLO_HERE);
    }
    stack->SetCompletion(completion);
    accessPoint_->Call(*stack);
    if (!stack->OneWay()) {
        completion->Set();
    }
}

void UIServer_t::Serve(const std::shared_ptr<PendingCall_t>& call) {
    // A false BeginServing drops the call without running it.
    if (!call || !call->BeginServing()) {
        return;
    }
    try {
        accessPoint_->Call(call->ServedStack());
    } catch (...) {
        call->Finish(PendingCall_t::State_t::Failed);
        throw;
    }
    call->Finish(PendingCall_t::State_t::Done);
}

}  // namespace dio
