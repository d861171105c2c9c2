/*
 * Serves the simulated programmers of one bench folder. Open turns a device name into a programmer
 * number and shares one Board_t per number within the process. It returns a SimHandle_t that
 * forwards control calls to that board and releases it when destroyed. Enumerate lists the bench's
 * attached programmers and marks those that cannot be loaded or that another process holds. Both
 * methods take mutex_ and make the bench on first use through CheckBench.
 */
#include "usb/sim/SimDriver.h"

#include "usb/device/ProgrammerList.h"
#include "usb/device/UsbPort.h"
#include "usb/sim/Board.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb::sim {

namespace {

// Pairs the Acquire done in Open with the Release in its destructor, so each handle handed out
// releases its board once.
class SimHandle_t : public DriverHandle_t {
public:
    explicit SimHandle_t(std::shared_ptr<Board_t> programmer)
        : programmer_(std::move(programmer)) {}
    ~SimHandle_t() override { programmer_->Release(); }

    bool Control(std::uint32_t code, const void* inBuffer, std::uint32_t inSize, void* outBuffer,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        return programmer_->Control(code, inBuffer, inSize, outBuffer, outSize, returned);
    }

    bool IsValid() const override { return !programmer_->IsGone(); }

    bool SetPowerGate(PowerGate_t gate) override {
        programmer_->SetPowerGate(std::move(gate));
        return true;
    }

private:
    std::shared_ptr<Board_t> programmer_;
};

}  // namespace

SimDriver_t::SimDriver_t(std::string benchFolder) : bench_(std::move(benchFolder)) {}

SimDriver_t::~SimDriver_t() = default;

bool SimDriver_t::CheckBench(std::string& detail) {
    // benchChecked_ is set only after EnsureExists succeeds, so a failed attempt is retried on the
    // next call.
    if (!benchChecked_) {
        try {
            bench_.EnsureExists();
        } catch (const std::exception& e) {
            detail = "The programmer bench " + bench_.Folder() + " cannot be made: " + e.what();
            win::SetLastError(win::kErrorPathNotFound);
            return false;
        }
        benchChecked_ = true;
    }
    return true;
}

std::vector<ProgrammerInfo_t> SimDriver_t::Enumerate() {
    std::vector<ProgrammerInfo_t> found;
    std::lock_guard<std::mutex> guard(mutex_);
    std::string detail;
    if (!CheckBench(detail)) {
        return found;
    }
    for (const unsigned number : bench_.Attached()) {
        ProgrammerInfo_t info;
        info.DeviceName = ProgrammerDeviceName(number);
        const auto mine = programmers_.find(number);
        // A programmer held by this process skips the lock-file test, so this process's own hold
        // is not reported as InUse by another holder.
        const bool heldHere = mine != programmers_.end() && mine->second->IsHeld();
        if (mine != programmers_.end() && mine->second->IsGone()) {
            continue;  // it has vanished for this process
        }
        try {
            info.Description = bench_.Load(number).Description;
        } catch (const std::exception& e) {
            // A programmer whose settings cannot be loaded is still listed, as Unusable with the
            // load error as its detail.
            info.State = ProgrammerInfo_t::State_t::Unusable;
            info.Detail = e.what();
            found.push_back(std::move(info));
            continue;
        }
        long holder = 0;
        if (!heldHere && ProgrammerLock_t::IsHeld(bench_.LockPath(number), holder)) {
            info.State = ProgrammerInfo_t::State_t::InUse;
            info.HolderPid = holder;
        }
        found.push_back(std::move(info));
    }
    return found;
}

std::unique_ptr<DriverHandle_t> SimDriver_t::Open(const std::string& deviceName,
                                                  std::string& detail) {
    // A name that is not a programmer number fails with file-not-found; a USB port path also gets
    // a detail explaining why.
    const auto number = ProgrammerNumber(deviceName);
    if (!number.IsSet()) {
        if (IsPortPathName(deviceName)) {
            detail = "The simulated programmers have no USB port paths (" + deviceName +
                     "); name a simulated programmer by its number, 0 to 31.";
        }
        win::SetLastError(win::kErrorFileNotFound);
        return nullptr;
    }
    std::shared_ptr<Board_t> programmer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!CheckBench(detail)) {
            return nullptr;
        }
        // operator[] inserts an empty slot for a new number, so the Board_t is made on the first
        // open and reused by later opens.
        auto& slot = programmers_[number.Get()];
        if (!slot) {
            slot = std::make_shared<Board_t>(bench_, number.Get());
        }
        programmer = slot;
    }
    // Acquire runs after mutex_ is released; on failure it leaves its reason in detail and no
    // handle is made.
    if (!programmer->Acquire(detail)) {
        return nullptr;
    }
    return std::make_unique<SimHandle_t>(std::move(programmer));
}

}  // namespace usb::sim
