#include "app/gui/RunStarter.h"

#include "app/UsbXferThrd.h"
#include "dio/UIWindow.h"

namespace app {

RunStarter_t CardMakingRunStarter() {
    return [](const dio::UIWindowPtr_t& window, const std::shared_ptr<usb::Driver_t>& driver,
              const std::string& programmer, const std::string& dataFile) {
        // The strings and the driver stay alive for the worker even if it outlives the dialog.
        // Every run is recorded in the user's record file, so a card can be looked up later.
        auto setup = std::make_shared<RunSetup_t>(
            RunSetup_t{programmer, dataFile, driver, {}, {}, UserRecordFile(), {}});
        auto params = std::make_unique<UsbXferParams_t>(UsbXferParams_t{setup});
        auto worker = std::make_unique<dio::Thread_t>(&UsbXferThrd, window, dio::kCallMessage,
                                                      params.get(), false, setup);
        params.release();  // the worker's entry frees it
        return worker;
    };
}

}  // namespace app
