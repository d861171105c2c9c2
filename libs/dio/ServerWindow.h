#pragma once
// The server window of a UI server: delivers the calls workers post to it on the front
// end's UI thread. A call that comes up after its server is gone, or that the loop drops
// unrun, completes as undelivered, so its worker does not wait for ever.

#include <memory>

#include "dio/UIServer.h"
#include "dio/UIWindow.h"

namespace dio {

class ServerWindow_t : public UIWindowIntf_t {
public:
    ServerWindow_t(std::shared_ptr<UIThreadIntf_t> thread, const UIServer_t& server);

    bool PostCall(std::uint32_t message, std::shared_ptr<PendingCall_t> call) override;

private:
    std::shared_ptr<UIThreadIntf_t> thread_;
    std::weak_ptr<UIServer_t*> server_;
};

}  // namespace dio
