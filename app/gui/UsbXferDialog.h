#pragma once
// The dialog of one card-making run: the programmer's list text on the top line, the
// phase and percentage lines and the bar written by the run's workers, and Abort (OK
// once the run has finished). Opening it starts the run's worker; Abort or OK stops it.

#include <functional>
#include <memory>
#include <string>

#include "app/gui/ProgressDlg.h"
#include "dio/Thread.h"

namespace usb {
class Driver_t;
}

namespace app {

// Starts a run's worker thread that serves its calls through `window` and reaches the
// programmer through `driver`.
using RunStarter_t = std::function<std::unique_ptr<dio::Thread_t>(
    const dio::UIWindowPtr_t& window, const std::shared_ptr<usb::Driver_t>& driver,
    const std::string& programmer, const std::string& dataFile)>;

// The program's run worker (UsbXferThrd); tests install others.
RunStarter_t DefaultRunStarter();
void SetDefaultRunStarter(RunStarter_t starter);

class UsbXferDialog_t : public tui::ProgressDlg_t {
    Q_OBJECT
public:
    UsbXferDialog_t(std::shared_ptr<usb::Driver_t> driver, std::string programmer,
                    std::string listText, std::string dataFile,
                    RunStarter_t starter = DefaultRunStarter(), QWidget* parent = nullptr);
    ~UsbXferDialog_t() override;

    bool HasWorker() const noexcept { return worker_ != nullptr; }

protected:
    void OnInitDialog() override;
    void OnFinish() override;

private:
    void StopWorker() noexcept;

    std::unique_ptr<dio::Thread_t> worker_;
    std::shared_ptr<usb::Driver_t> driver_;
    std::string programmer_;
    std::string listText_;
    std::string dataFile_;
    RunStarter_t starter_;
};

}  // namespace app
