/*
 * Wraps another driver so that each handle it opens sends requests through FaultHandle_t, which
 * consults a shared per-name Device_t under its mutex before and after the inner handle's Control.
 * Before decides the faults that stop a request (vanishing, scripted failure, hangs, power loss)
 * and tracks pipe aborts and read mode. After alters results that did come back (bit flips in raw
 * pages, garbled acknowledgements) and learns the raw page size from the card id. Device_t records
 * are made once per name and kept in devices_, so gone state and counts outlive handles.
 */
#include "usb/device/FaultDriver.h"

#include <condition_variable>
#include <cstring>

#include "bin/Byte.h"
#include "glo/SplitMix64.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDevice.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb {

// One programmer as the fault layer sees it; shared by its handles (and by the power gate the
// backend holds), so it lives as long as any of them.
struct FaultDriver_t::Device_t {
    // Guards every field below; wake lets held transfers sleep until an abort or the programmer's
    // disappearance.
    std::mutex mutex;
    std::condition_variable wake;
    std::string name;
    FaultPlan_t plan;
    bool planSet = false;
    glo::SplitMix64_t random{1};
    FaultCounts_t counts;
    // Bulk transfers seen since the last restart; HangAfter is matched against it.
    std::uint64_t transfers = 0;
    // Block erases or page programs allowed so far; PowerCutAfter is matched against it.
    std::uint64_t operations = 0;
    std::uint64_t acks = 0;  // acknowledgements of block erases and page programs seen
    // Abort requests per pipe; a held transfer compares these with the value it saw on arrival.
    std::uint64_t aborts[2] = {0, 0};
    bool gone = false;
    // Open handles; the last one to close reports the counts.
    unsigned handles = 0;
    bool gated = false;         // the backend asks the power gate before each operation
    bool pageReads = false;     // a read request is open: pipe 0 carries raw pages
    std::uint32_t rawPage = 0;  // raw page size of the card the programmer reported; 0 unknown

    // Resets the counters and reseeds the generator, but leaves gone, aborts, rawPage and handles
    // alone, so a vanished programmer stays gone.
    void Restart(const FaultPlan_t& next) {
        plan = next;
        planSet = true;
        random = glo::SplitMix64_t(next.Seed);
        counts = {};
        transfers = 0;
        operations = 0;
        acks = 0;
    }

    // The power gate: whether the next block erase or page program may happen, and when the
    // power fails in it how much of it gets done (only the operation of the cut itself).
    PowerState_t PowerHolds() {
        std::lock_guard<std::mutex> guard(mutex);
        return PowerHoldsLocked();
    }
    // The caller holds mutex. With PowerCutAfter 3, the first three calls count operations 1 to 3
    // and hold; the fourth sees 3 >= 3, marks the programmer gone and reports the cut. Every later
    // call then fails without counting again.
    PowerState_t PowerHoldsLocked() {
        if (gone) {
            return {false, 0, 0};
        }
        if (plan.PowerCutAfter != 0 && operations >= plan.PowerCutAfter) {
            gone = true;
            ++counts.PowerCuts;
            // Releases any transfer held by HangAfter, which then fails with file not found.
            wake.notify_all();
            return {false, plan.PowerCutPoint, random.Next()};
        }
        ++operations;
        return {};
    }
};

namespace {

using Device_t = FaultDriver_t::Device_t;

// Sets the thread's last error, which EzUsbDevice_t reads right after a failed Control.
bool Fail(std::uint32_t code) {
    win::SetLastError(code);
    return false;
}

// Any input that is not exactly 4 bytes counts as pipe 0.
std::uint32_t PipeOf(const void* in, std::uint32_t inSize) {
    std::uint32_t pipe = 0;
    if (in != nullptr && inSize == sizeof pipe) {
        std::memcpy(&pipe, in, sizeof pipe);
    }
    return pipe;
}

bool IsBulk(std::uint32_t code) {
    return code == kIoctlBulkRead || code == kIoctlBulkWrite;
}

class FaultHandle_t : public DriverHandle_t {
public:
    FaultHandle_t(std::unique_ptr<DriverHandle_t> inner, std::shared_ptr<Device_t> device,
                  FaultDriver_t::CountsSink_t sink)
        : inner_(std::move(inner)), device_(std::move(device)), sink_(std::move(sink)) {}

    // The last handle reports the counts while the backend still has the programmer open,
    // so no other process writes them at the same time.
    ~FaultHandle_t() override {
        FaultCounts_t counts;
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(device_->mutex);
            // The counts are copied under the lock, so the sink can run after the lock is
            // released.
            last = --device_->handles == 0;
            counts = device_->counts;
        }
        if (last && sink_) {
            try {
                sink_(device_->name, counts);
            } catch (...) {
                // The counts are for information only.
            }
        }
    }

    // Before failing keeps the request from reaching the inner handle; After only runs on a
    // request the inner handle carried out.
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        returned = 0;
        if (!Before(code, in, inSize, out, outSize)) {
            return false;
        }
        if (!inner_->Control(code, in, inSize, out, outSize, returned)) {
            return false;
        }
        After(code, in, out, outSize, returned);
        return true;
    }

    // A vanished programmer reads as invalid even if the inner handle is still open; the lock is
    // released before asking the inner handle.
    bool IsValid() const override {
        {
            std::lock_guard<std::mutex> guard(device_->mutex);
            if (device_->gone) {
                return false;
            }
        }
        return inner_->IsValid();
    }

    bool SetPowerGate(PowerGate_t gate) override { return inner_->SetPowerGate(std::move(gate)); }

private:
    // The faults before the request reaches the backend; false (with the last error set)
    // when the request fails here.
    bool Before(std::uint32_t code, const void* in, std::uint32_t inSize, const void* out,
                std::uint32_t outSize) {
        Device_t& d = *device_;
        // A unique_lock, because a held transfer waits on wake with it.
        std::unique_lock<std::mutex> lock(d.mutex);
        if (d.gone) {
            return Fail(win::kErrorFileNotFound);
        }
        // Counted before the vanish test, so the request that makes the programmer vanish is
        // included. With VanishAfter 5, requests 1 to 5 pass and the sixth fails; FailRequest 3
        // fails only the third, because the number never repeats until a restart.
        const std::uint64_t number = ++d.counts.Requests;
        const FaultPlan_t& plan = d.plan;
        if (plan.VanishAfter != 0 && number > plan.VanishAfter) {
            d.gone = true;
            ++d.counts.Vanishes;
            d.wake.notify_all();
            return Fail(win::kErrorFileNotFound);
        }
        if (plan.FailRequest != 0 && number == plan.FailRequest) {
            ++d.counts.Scripted;
            return Fail(plan.FailError);
        }
        if (code == kIoctlAbortPipe) {
            const std::uint32_t pipe = PipeOf(in, inSize);
            // Pipes beyond the two are passed on without being counted.
            if (pipe <= kPipeOut) {
                ++d.aborts[pipe];
                d.wake.notify_all();
            }
            return true;
        }
        if (code == kIoctlResetDevice) {
            d.pageReads = false;
            return true;
        }
        if (code == kIoctlVendorRequest) {
            return Vendor(d, in, inSize, out, outSize);
        }
        if (!IsBulk(code)) {
            return true;
        }
        // Only bulk transfers reach this count, so the hang hits the Nth bulk transfer, whatever
        // other requests come in between.
        ++d.transfers;
        if (plan.HangAfter != 0 && d.transfers == plan.HangAfter) {
            const std::uint32_t pipe = PipeOf(in, inSize);
            if (pipe <= kPipeOut) {
                ++d.counts.Hangs;
                const std::uint64_t mark = d.aborts[pipe];
                // The wait releases the lock, so an abort through another handle on the same
                // programmer can raise the counter and wake this one.
                d.wake.wait(lock, [&] { return d.aborts[pipe] != mark || d.gone; });
                return Fail(d.gone ? win::kErrorFileNotFound : win::kErrorOperationAborted);
            }
        }
        // A backend without a power gate loses the bulk write that meets the cut; a gated backend
        // asks the gate itself.
        if (code == kIoctlBulkWrite && !d.gated && !d.PowerHoldsLocked().Holds) {
            return Fail(win::kErrorFileNotFound);
        }
        return true;
    }

    bool Vendor(Device_t& d, const void* in, std::uint32_t inSize, const void* /*out*/,
                std::uint32_t /*outSize*/) {
        // Vendor requests also move pageReads: a read start sets it, while a read end, write
        // start, write end or erase clears it.
        if (in == nullptr || inSize != ControlBlock_t::kSize) {
            return true;  // the backend refuses it
        }
        const ControlBlock_t control = ControlBlock_t::Parse(static_cast<const std::uint8_t*>(in));
        switch (control.Request) {
            case kCmdStartRead:
                d.pageReads = true;
                return true;
            case kCmdEraseBlocks:
                d.pageReads = false;
                // Like an ungated bulk write, an erase request counts as one operation here.
                if (!d.gated && !d.PowerHoldsLocked().Holds) {
                    return Fail(win::kErrorFileNotFound);
                }
                return true;
            case kCmdEndRead:
            case kCmdStartWrite:
            case kCmdEndWrite:
                d.pageReads = false;
                return true;
            default:
                return true;
        }
    }

    // What the faults do to a request the backend carried out.
    void After(std::uint32_t code, const void* in, void* out, std::uint32_t outSize,
               std::uint32_t returned) {
        Device_t& d = *device_;
        std::lock_guard<std::mutex> guard(d.mutex);
        if (code == kIoctlVendorRequest) {
            if (in == nullptr) {
                return;
            }
            const auto control = ControlBlock_t::Parse(static_cast<const std::uint8_t*>(in));
            if (control.Request == kCmdGetCardId && out != nullptr && outSize >= 2) {
                const auto* id = static_cast<const std::uint8_t*>(out);
                // The first two id bytes pick the geometry; an unknown card leaves rawPage 0,
                // which turns bit flips off.
                const auto geometry = FindGeometry(id[0], id[1]);
                d.rawPage = geometry.IsSet() ? geometry.Get().RawPageSize() : 0;
            }
            return;
        }
        // Outside a read request, a bulk read of exactly the acknowledgement size is taken as an
        // acknowledgement.
        if (code == kIoctlBulkRead && !d.pageReads && returned == kAckSize && out != nullptr) {
            Acknowledgement(d, static_cast<std::uint8_t*>(out));
            return;
        }
        // Flips only touch results made of whole raw pages. With a 512-byte raw page and 1024
        // bytes returned, each of the two pages is tested once, and bit 4095 would flip the top
        // bit of the page's byte 511.
        if (code != kIoctlBulkRead || !d.pageReads || d.rawPage == 0 ||
            d.plan.ReadDisturbRate <= 0 || returned % d.rawPage != 0) {
            return;
        }
        auto* bytes = static_cast<std::uint8_t*>(out);
        for (std::uint32_t at = 0; at < returned; at += d.rawPage) {
            if (d.random.Chance(d.plan.ReadDisturbRate)) {
                const auto bit = static_cast<std::uint32_t>(d.random.Below(d.rawPage * 8ull));
                bytes[at + bit / 8] =
                    static_cast<std::uint8_t>(bytes[at + bit / 8] ^ (1u << (bit % 8)));
                ++d.counts.BitFlips;
            }
        }
    }

    // An acknowledgement outside a read request: the planned one arrives with its signature
    // inverted, as from a programmer whose firmware has gone wrong.
    static void Acknowledgement(Device_t& d, std::uint8_t* ack) {
        // Only acknowledgements with the right signature are counted. acks is raised before the
        // comparison, so a GarbleAck of 0 never matches.
        if (bin::LoadBE<std::uint32_t>(ack) != kAckSignature) {
            return;
        }
        if (++d.acks == d.plan.GarbleAck) {
            bin::StoreBE<std::uint32_t>(ack, ~kAckSignature);
            ++d.counts.Garbled;
        }
    }

    std::unique_ptr<DriverHandle_t> inner_;
    std::shared_ptr<Device_t> device_;
    FaultDriver_t::CountsSink_t sink_;
};

}  // namespace

FaultDriver_t::FaultDriver_t(std::shared_ptr<Driver_t> inner, PlanSource_t plans, CountsSink_t sink)
    : inner_(std::move(inner)), plans_(std::move(plans)), sink_(std::move(sink)) {}

// Copies the plan into a source that returns it for every name, with no counts sink.
FaultDriver_t::FaultDriver_t(std::shared_ptr<Driver_t> inner, const FaultPlan_t& plan)
    : FaultDriver_t(std::move(inner), [plan](const std::string&) { return plan; }) {}

FaultDriver_t::~FaultDriver_t() = default;

// Made on first use under the driver mutex and never removed, so the gone state lasts for the life
// of the driver.
std::shared_ptr<FaultDriver_t::Device_t> FaultDriver_t::DeviceFor(const std::string& deviceName) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto& slot = devices_[deviceName];
    if (!slot) {
        slot = std::make_shared<Device_t>();
        slot->name = deviceName;
    }
    return slot;
}

std::unique_ptr<DriverHandle_t> FaultDriver_t::Open(const std::string& deviceName,
                                                    std::string& detail) {
    const auto device = DeviceFor(deviceName);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(device->mutex);
        // A vanished programmer is refused before the inner driver is asked.
        if (device->gone) {
            win::SetLastError(win::kErrorFileNotFound);
            return nullptr;
        }
        first = device->handles == 0;
    }
    FaultPlan_t plan;
    if (first && plans_) {
        // The plan is only asked for when no handle is open.
        plan = plans_(deviceName);
    }
    auto inner = inner_->Open(deviceName, detail);
    if (!inner) {
        // The inner driver has already set the last error and the detail, and nothing is counted.
        return nullptr;
    }
    const std::weak_ptr<Device_t> weak = device;
    // The gate holds only a weak reference; once the device record is gone it returns the default
    // state.
    const bool gated = inner->SetPowerGate([weak]() -> PowerState_t {
        const auto d = weak.lock();
        return d ? d->PowerHolds() : PowerState_t{};
    });
    {
        std::lock_guard<std::mutex> guard(device->mutex);
        // Checked again because another Open may have added a handle while the inner driver was
        // opening this one. An equal plan keeps the counts and the generator running across
        // reopenings.
        if (first && device->handles == 0) {
            if (!device->planSet || !(plan == device->plan)) {
                device->Restart(plan);
            }
            device->pageReads = false;
        }
        device->gated = gated;
        ++device->handles;
    }
    return std::make_unique<FaultHandle_t>(std::move(inner), device, sink_);
}

std::vector<ProgrammerInfo_t> FaultDriver_t::Enumerate() {
    // The inner list is fetched before mutex_ is taken; names never opened here pass through
    // unchanged.
    auto found = inner_->Enumerate();
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ProgrammerInfo_t> present;
    for (auto& info : found) {
        const auto d = devices_.find(info.DeviceName);
        if (d != devices_.end()) {
            std::lock_guard<std::mutex> deviceGuard(d->second->mutex);
            if (d->second->gone) {
                continue;
            }
        }
        present.push_back(std::move(info));
    }
    return present;
}

FaultCounts_t FaultDriver_t::Counts(const std::string& deviceName) const {
    // Locks the driver mutex, then the device mutex, in the same order as Enumerate; an unknown
    // name gives all zeros.
    std::lock_guard<std::mutex> guard(mutex_);
    const auto d = devices_.find(deviceName);
    if (d == devices_.end()) {
        return {};
    }
    std::lock_guard<std::mutex> deviceGuard(d->second->mutex);
    return d->second->counts;
}

}  // namespace usb
