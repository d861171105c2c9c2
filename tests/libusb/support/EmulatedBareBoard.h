#pragma once
// An EZ-USB board without firmware on an emulated USB bus: a device under umockdev that
// answers only the chip's RAM-write request (vendor request 0xA0, host to device) and keeps
// what is written into its 64 KiB address space. Every other request stalls, and claiming
// an interface fails with EBUSY, as when a kernel driver is bound to it. When 0 is written
// to CPUCS (0xE600) after 1 was, the firmware "runs": the board calls onRun (on a thread of
// its own), which typically unplugs it and plugs the loaded programmer in at the same port.

#include <umockdev.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbtest {

class EmulatedBareBoard_t {
public:
    EmulatedBareBoard_t(UMockdevTestbed* testbed, unsigned address, unsigned port,
                        std::uint16_t vendor = 0x04B4, std::uint16_t product = 0x8613);
    ~EmulatedBareBoard_t();
    EmulatedBareBoard_t(const EmulatedBareBoard_t&) = delete;
    EmulatedBareBoard_t& operator=(const EmulatedBareBoard_t&) = delete;

    void OnRun(std::function<void()> onRun);
    // Leaves the bus (and sysfs); later requests fail with ENODEV.
    void Unplug();

    // The bytes written to RAM (CPUCS writes not included), by address; a byte never written
    // is absent.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> Written() const;
    // The values written to CPUCS, in order.
    std::vector<std::uint8_t> CpucsWrites() const;
    // RAM-write requests that arrived while the CPU ran (a loader must hold it first).
    unsigned WritesWhileRunning() const;
    // Attempts to claim an interface (all refused).
    unsigned Claims() const;
    // Control requests submitted, those refused after an unplug included.
    unsigned Requests() const;

private:
    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);

    struct Urb_t {
        UMockdevIoctlData* Urb = nullptr;
        UMockdevIoctlClient* Client = nullptr;
        int Status = 0;
        int Actual = 0;
    };

    UMockdevTestbed* const testbed_;
    std::string sysPath_;
    std::string node_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::vector<Urb_t> done_;
    std::vector<int> ram_;  // -1: never written
    std::vector<std::uint8_t> cpucs_;
    bool held_ = false;
    bool unplugged_ = false;
    unsigned writesWhileRunning_ = 0;
    unsigned claims_ = 0;
    unsigned requests_ = 0;
    std::function<void()> onRun_;
    std::thread runner_;
};

}  // namespace usbtest
