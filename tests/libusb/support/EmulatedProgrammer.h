#pragma once
// A card programmer on an emulated USB bus: a device under umockdev whose usbdevfs requests
// (claims, URBs on the control endpoint and the two bulk endpoints, discards, resets) are
// answered in this process by the simulated programmer's firmware model, so the libusb
// backend runs unchanged against the same card model the "sim" backend uses. Any process
// that inherits the test bed (UMOCKDEV_DIR and the umockdev preload) reaches it.
//
// The model's requests may block (its timing), so each endpoint has a worker thread;
// submitted URBs are queued to it and become reapable when the model answers. A discarded
// URB aborts its pipe in the model; an unplugged programmer ends every URB with -ESHUTDOWN
// and refuses new ones with ENODEV, as the kernel does. A second process (a second
// connection) that claims the interface while another holds it gets EBUSY.
//
// Like a real device, the emulated one can stop answering a bulk transfer (it stays in
// flight until it is discarded or the device is pulled out) and can drop off the bus by
// itself; both are set by the test, the firmware model knows nothing of them.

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
class Board_t;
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
    // Bulk URBs the device is working on (or holding) at this moment.
    unsigned BusyTransfers() const;
    // The nth bulk URB from now (1: the next) is never answered: it stays in flight until
    // it is discarded or the programmer is pulled out. 0 answers every one.
    void HoldBulkTransfer(std::uint64_t nth);
    // The programmer drops off the bus by itself when it takes its URB number `urbs` from
    // now (that URB ends with -ESHUTDOWN, as on an unplug). 0 keeps it attached.
    void VanishAfter(std::uint64_t urbs);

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
    // Ends every queued URB with -ESHUTDOWN and refuses new ones; true the first time.
    bool Disconnect(std::unique_lock<std::mutex>& lock);
    void RemoveFromSysfs();
    // Aborts, in the model, the pipes of URBs that were discarded or unplugged but still run.
    void ReleaseRunning(std::unique_lock<std::mutex>& lock);

    UMockdevTestbed* const testbed_;
    std::string sysPath_;
    std::string node_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::shared_ptr<usb::sim::Board_t> model_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable reapable_;
    std::condition_variable released_;  // a held URB may have been discarded or unplugged
    std::deque<std::shared_ptr<Urb_t>> queue_[kLanes];
    std::vector<std::shared_ptr<Urb_t>> pending_;  // submitted and not yet reaped
    UMockdevIoctlClient* claimer_ = nullptr;
    bool unplugged_ = false;
    bool removed_ = false;
    bool stopping_ = false;
    std::uint64_t holdIn_ = 0;    // bulk URBs until the held one; 0: none is held
    std::uint64_t vanishIn_ = 0;  // URBs until the programmer vanishes; 0: it stays
    std::vector<std::thread> workers_;
};

}  // namespace usbtest
