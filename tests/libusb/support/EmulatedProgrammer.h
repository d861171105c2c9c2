#pragma once
// A card programmer on an emulated USB bus: a device under umockdev whose usbdevfs requests
// (claims, URBs on the control endpoint and the two bulk endpoints, discards, halts, resets,
// kernel driver requests) are answered in this process by a USB engine that works as a
// device's does, packet by packet, with the programmer's firmware behind it as a
// DeviceModel_t (DeviceModel.h). Any process that inherits the test bed (UMOCKDEV_DIR and
// the umockdev preload) reaches it; the libusb backend runs unchanged against it.
//
// What the engine does as a real bus and kernel do:
//  - A bulk IN URB is filled with the model's packets until one is shorter than the packet
//    size (a zero-length packet included) or the buffer is full. A packet that does not fit
//    in what is left of the buffer ends the URB with -EOVERFLOW; the buffer is then full
//    (the part of the packet that fits is in it) and actual_length is its whole length.
//  - A bulk OUT URB goes to the model in packets of the packet size, the last one short (a
//    zero-length packet for an empty URB).
//  - A halted endpoint (the model stalls it, or the test does) ends its URBs with -EPIPE
//    until the host clears the halt (USBDEVFS_CLEAR_HALT). A stalled vendor request ends
//    with -EPIPE and leaves EP0 usable.
//  - A kernel driver may be bound to the interface: USBDEVFS_GETDRIVER names it, a claim
//    fails with EBUSY until it is disconnected (USBDEVFS_IOCTL DISCONNECT, or
//    USBDEVFS_DISCONNECT_CLAIM), and USBDEVFS_IOCTL CONNECT binds it again.
//  - A discarded URB ends with -ENOENT; an unplugged device ends every URB with -ESHUTDOWN
//    and refuses new ones with ENODEV; a second process that claims the interface while
//    another holds it gets EBUSY; a reset is a bus reset of the model.
//
// Like a real device, the emulated one can stop answering a bulk transfer (it stays in flight
// until it is discarded or the device is pulled out) and can drop off the bus by itself; both
// are set by the test, the model knows nothing of them.

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceModel.h"

namespace usbtest {

inline constexpr std::uint16_t kEmulatedVendor = 0x1209;
inline constexpr std::uint16_t kEmulatedProduct = 0x4357;

// The test bed's root hub on bus 1 (umockdev's record form), the parent of every emulated
// programmer.
inline constexpr char kRootHubRecord[] =
    "P: /devices/usb1\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
    "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\n"
    "A: busnum=1\\n\nA: devnum=1\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n"
    "H: descriptors=12010002090000406b1d020006050302010109021900010100e0000904000001090000"
    "000705810304000c\n";

// How the device presents itself.
struct WireSettings_t {
    // wMaxPacketSize of both bulk endpoints: 512 (high speed) or 64 (full speed).
    std::uint16_t Packet = 512;
    // The endpoints of interface 0, in descriptor order: address and bmAttributes (2: bulk).
    std::uint8_t Endpoints[2] = {0x81, 0x02};
    std::uint8_t Types[2] = {2, 2};
    // The kernel driver bound to interface 0 when the device is plugged in; empty: none.
    std::string KernelDriver;
};

class EmulatedProgrammer_t {
public:
    // Plugs in, on bus 1 at device address `address` and root port `port`, a device with the
    // given model behind it.
    EmulatedProgrammer_t(UMockdevTestbed* testbed, std::unique_ptr<DeviceModel_t> model,
                         const WireSettings_t& wire, unsigned address, unsigned port);
    ~EmulatedProgrammer_t();
    EmulatedProgrammer_t(const EmulatedProgrammer_t&) = delete;
    EmulatedProgrammer_t& operator=(const EmulatedProgrammer_t&) = delete;

    DeviceModel_t& Model() { return *model_; }

    // Pulls the programmer out: URBs in flight end with -ESHUTDOWN, the device leaves sysfs.
    void Unplug();
    // Bulk URBs the device is working on (or holding) at this moment.
    unsigned BusyTransfers() const;
    // The nth bulk URB from now (1: the next) is never answered: it stays in flight until
    // it is discarded or the programmer is pulled out. 0 answers every one.
    void HoldBulkTransfer(std::uint64_t nth);
    // The same for the nth control URB from now: a vendor request never answered.
    void HoldControlTransfer(std::uint64_t nth);
    // The programmer drops off the bus by itself when it takes its URB number `urbs` from
    // now (that URB ends with -ESHUTDOWN, as on an unplug). 0 keeps it attached.
    void VanishAfter(std::uint64_t urbs);
    // The endpoint with this address halts at its next URB, which ends with -EPIPE.
    void StallNext(std::uint8_t endpoint);
    // The same at the next URB of a stream's size (kStreamUrb bytes or more) that has another
    // of the endpoint's URBs waiting behind it; such a URB waits up to 100 ms for one.
    void StallWithOneBehind(std::uint8_t endpoint);
    // The same URB is held instead, as HoldBulkTransfer holds one.
    void HoldWithOneBehind(std::uint8_t endpoint);
    static constexpr std::size_t kStreamUrb = 4096;
    // The most URBs of the endpoint submitted and not yet reaped at one time.
    unsigned MostInFlight(std::uint8_t endpoint) const;

    // The kernel driver bound now (empty: none), and how often one was disconnected and
    // connected again.
    std::string BoundDriver() const;
    unsigned Disconnects() const;
    unsigned Connects() const;
    // Halts the host cleared, and the IN URBs that ended in an overflow.
    unsigned ClearedHalts() const;
    unsigned Overflows() const;
    // The lengths of the bulk IN URBs submitted, in order (the host's transfer requests).
    std::vector<int> InRequests() const;

private:
    struct Urb_t;
    enum Lane_t : unsigned { kControl = 0, kIn = 1, kOut = 2, kLanes = 3 };

    // The lane of a bulk endpoint, by its address.
    Lane_t LaneOf(std::uint8_t endpoint) const {
        return endpoint == wire_.Endpoints[0] ? kIn : kOut;
    }
    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void OnVanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    bool Handle(UMockdevIoctlClient* client);
    void Claim(UMockdevIoctlClient* client, bool disconnectFirst);
    void DriverRequest(UMockdevIoctlClient* client);
    void GetDriver(UMockdevIoctlClient* client);
    void ClearHalt(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    void Discard(UMockdevIoctlClient* client);
    void Work(unsigned lane);
    void RunControl(Urb_t& urb);
    void RunIn(std::unique_lock<std::mutex>& lock, Urb_t& urb);
    void RunOut(std::unique_lock<std::mutex>& lock, Urb_t& urb);
    // True when the URB must stop: it was discarded or the device is gone.
    bool Released(const Urb_t& urb) const;
    // Ends every queued URB with -ESHUTDOWN and refuses new ones; true the first time.
    bool Disconnect(std::unique_lock<std::mutex>& lock);
    void RemoveFromSysfs();
    // Tells the model to stop waiting on pipes whose URBs were discarded or unplugged.
    void ReleaseRunning(std::unique_lock<std::mutex>& lock);

    UMockdevTestbed* const testbed_;
    const WireSettings_t wire_;
    std::string sysPath_;
    std::string node_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::unique_ptr<DeviceModel_t> model_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable reapable_;
    std::condition_variable released_;  // a URB may have been discarded or unplugged
    std::deque<std::shared_ptr<Urb_t>> queue_[kLanes];
    std::vector<std::shared_ptr<Urb_t>> pending_;  // submitted and not yet reaped
    UMockdevIoctlClient* claimer_ = nullptr;
    std::string bound_;     // the kernel driver bound now
    std::string detached_;  // the kernel driver that was disconnected
    unsigned disconnects_ = 0;
    unsigned connects_ = 0;
    bool halted_[kLanes] = {false, false, false};
    bool stallNext_[kLanes] = {false, false, false};
    enum class Behind_t { None, Stall, Hold };
    Behind_t behind_[kLanes] = {Behind_t::None, Behind_t::None, Behind_t::None};
    unsigned mostInFlight_[kLanes] = {0, 0, 0};
    unsigned clearedHalts_ = 0;
    unsigned overflows_ = 0;
    std::vector<int> inRequests_;
    bool unplugged_ = false;
    bool removed_ = false;
    bool stopping_ = false;
    std::uint64_t holdIn_ = 0;       // bulk URBs until the held one; 0: none is held
    std::uint64_t holdControl_ = 0;  // control URBs until the held one
    std::uint64_t vanishIn_ = 0;     // URBs until the programmer vanishes; 0: it stays
    std::vector<std::thread> workers_;
};

}  // namespace usbtest
