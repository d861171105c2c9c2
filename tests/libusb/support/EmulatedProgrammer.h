#pragma once
// A card programmer on an emulated USB bus: a device under umockdev whose usbdevfs requests
// (claims, URBs on the control endpoint and the two bulk endpoints, discards, resets) are
// answered in this process by the simulated programmer's firmware model, so the libusb
// backend runs unchanged against the same card model the "sim" backend uses. Any process
// that inherits the test bed (UMOCKDEV_DIR and the umockdev preload) reaches it.
//
// The model's requests may block (its timing, a hang fault), so each endpoint has a worker
// thread; submitted URBs are queued to it and become reapable when the model answers. A
// discarded URB aborts its pipe in the model; an unplugged programmer ends every URB with
// -ESHUTDOWN and refuses new ones with ENODEV, as the kernel does. A second process (a
// second connection) that claims the interface while another holds it gets EBUSY.

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb/sim/Bench.h"

namespace usb::sim {
class Programmer_t;
}

namespace usbtest {

inline constexpr std::uint16_t kEmulatedVendor = 0x1209;
inline constexpr std::uint16_t kEmulatedProduct = 0x4357;

class EmulatedProgrammer_t {
public:
    // Plugs in, on bus 1 at device address `address` and root port `port`, a programmer whose
    // firmware is the simulated programmer `number` of bench.
    EmulatedProgrammer_t(UMockdevTestbed* testbed, const usb::sim::Bench_t& bench, unsigned number,
                         unsigned address, unsigned port);
    ~EmulatedProgrammer_t();
    EmulatedProgrammer_t(const EmulatedProgrammer_t&) = delete;
    EmulatedProgrammer_t& operator=(const EmulatedProgrammer_t&) = delete;

    // Pulls the programmer out: URBs in flight end with -ESHUTDOWN, the device leaves sysfs.
    void Unplug();
    // Bulk URBs the firmware model is working on at this moment.
    unsigned BusyTransfers() const;

private:
    struct Urb_t;
    enum Lane_t : unsigned { kControl = 0, kIn = 1, kOut = 2, kLanes = 3 };

    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void OnVanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    void Discard(UMockdevIoctlClient* client);
    void Work(unsigned lane);
    void Run(Urb_t& urb);
    // Aborts, in the model, the pipes of URBs that were discarded or unplugged but still run.
    void ReleaseRunning(std::unique_lock<std::mutex>& lock);

    UMockdevTestbed* const testbed_;
    std::string sysPath_;
    std::string node_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::shared_ptr<usb::sim::Programmer_t> model_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable reapable_;
    std::deque<std::shared_ptr<Urb_t>> queue_[kLanes];
    std::vector<std::shared_ptr<Urb_t>> pending_;  // submitted and not yet reaped
    UMockdevIoctlClient* claimer_ = nullptr;
    bool unplugged_ = false;
    bool removed_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace usbtest
