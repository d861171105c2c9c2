#include "dio/ServerWindow.h"

#include <utility>

namespace dio {

ServerWindow_t::ServerWindow_t(std::shared_ptr<UIThreadIntf_t> thread, const UIServer_t& server)
    : thread_(std::move(thread)), server_(server.Token()) {}

namespace {
// Travels with the posted task: a task destroyed without running (a loop that closed
// with calls still queued) completes its call as undelivered instead of leaving the
// worker waiting. After the call was served this does nothing.
struct Ticket_t {
    std::shared_ptr<PendingCall_t> call;
    ~Ticket_t() {
        if (call) {
            call->Finish(PendingCall_t::State_t::Undelivered);
        }
    }
};
}  // namespace

bool ServerWindow_t::PostCall(std::uint32_t message, std::shared_ptr<PendingCall_t> call) {
    if (message != kCallMessage || !call) {
        return false;
    }
    auto ticket = std::make_shared<Ticket_t>();
    ticket->call = std::move(call);
    return thread_->Post([server = server_, ticket] {
        if (const auto alive = server.lock()) {
            (*alive)->Serve(ticket->call);
        }
    });
}

}  // namespace dio
