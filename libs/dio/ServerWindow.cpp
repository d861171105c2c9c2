#include "dio/ServerWindow.h"

#include <utility>

namespace dio {

ServerWindow_t::ServerWindow_t(std::shared_ptr<UIThreadIntf_t> thread, const UIServer_t& server)
    : thread_(std::move(thread)), server_(server.Token()) {}

bool ServerWindow_t::PostCall(std::uint32_t message, std::shared_ptr<PendingCall_t> call) {
    if (message != kCallMessage || !call) {
        return false;
    }
    return thread_->Post([server = server_, call = std::move(call)] {
        if (const auto alive = server.lock()) {
            (*alive)->Serve(call);
        } else {
            call->Finish(PendingCall_t::State_t::Undelivered);
        }
    });
}

}  // namespace dio
