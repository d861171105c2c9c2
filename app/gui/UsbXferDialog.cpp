/*
 * Keeps the installed run starter and the card-making dialog that uses it. The start hook calls
 * the starter with the dialog's server window and keeps the worker it returns. Finishing or
 * destroying the dialog drops that worker.
 */
#include "app/gui/UsbXferDialog.h"

#include <utility>

#include "glo/Exception.h"
#include "glo/Here.h"

namespace app {

namespace {

// A function-local static, empty until SetDefaultRunStarter installs one.
RunStarter_t& InstalledStarter() {
    static RunStarter_t starter;
    return starter;
}

}  // namespace

// Returns a copy, so a dialog keeps the starter that was installed when it was built.
RunStarter_t DefaultRunStarter() {
    return InstalledStarter();
}

void SetDefaultRunStarter(RunStarter_t starter) {
    InstalledStarter() = std::move(starter);
}

// A show delay of 0 shows the dialog at once, and the button template gives it Abort.
UsbXferDialog_t::UsbXferDialog_t(std::shared_ptr<usb::Driver_t> driver, std::string programmer,
                                 std::string listText, std::string dataFile, RunStarter_t starter,
                                 QWidget* parent)
    : tui::ProgressDlg_t(false, 0, tui::kTemplateProgress, parent, nullptr),
      driver_(std::move(driver)),
      programmer_(std::move(programmer)),
      listText_(std::move(listText)),
      dataFile_(std::move(dataFile)),
      starter_(std::move(starter)) {}

UsbXferDialog_t::~UsbXferDialog_t() {
    StopWorker();
}

void UsbXferDialog_t::OnInitDialog() {
    tui::ProgressDlg_t::OnInitDialog();
    SetCaption("Making Card...");
    SetItemText(tui::kTopLine, listText_);
    // An empty starter throws from the start hook, which means from exec before the modal loop
    // begins.
    if (!starter_) {
        throw glo::Exception_t(GLO_HERE, "No card-making run is available in this program.");
    }
    worker_ = starter_(Window(), driver_, programmer_, dataFile_);
}

void UsbXferDialog_t::OnFinish() {
    StopWorker();
}

void UsbXferDialog_t::StopWorker() noexcept {
    // Destroying the thread object asks the worker to stop (the run's cancel event) and
    // waits up to 3000 ms for it.
    worker_.reset();
}

}  // namespace app
