#pragma once
// Real programmers through libusb-1.0 (the usbdevfs device nodes under /dev/bus/usb).
//
// A programmer is any USB device whose vendor:product pair is configured (the options' lists
// and ids). A board that waits for firmware (a load rule's ids) gets it when the programmers
// are enumerated, and is a programmer once it comes back (usb/posix/libusb/FirmwareLoader.h).
// The programmers found are sorted by bus and port path and named \\.\vlmr1200-0 upward in
// that order, so a programmer keeps its name while it stays in the same socket and the
// programmers before it stay. Open also takes a port path ("usb:1-4.2", usb/device/UsbPort.h), which
// reaches the programmer in that socket whatever else comes and goes. Each open
// programmer has one libusb handle in the process, with its first interface claimed; all
// device handles on it share that (the abort path opens a second handle while the worker's
// transfer is blocked), and another process that opens it gets error 32.
//
// Requests map to USB as follows: a vendor request is a control transfer; pipe N is the
// N-th endpoint of the claimed interface; bulk transfers are asynchronous libusb transfers
// that the caller's thread waits for, so that an abort on another handle cancels them, and
// may be begun ahead (DriverHandle_t::BeginBulk), two on the wire at a time for the transfer
// queue; a reset is a USB port reset.

#include <memory>
#include <string>
#include <vector>

#include "usb/device/BackendOptions.h"
#include "usb/device/Driver.h"

namespace usb {

class LibusbDriver_t : public Driver_t {
public:
    // Raises glo::Exception_t when libusb cannot be started.
    explicit LibusbDriver_t(const BackendOptions_t& options);
    ~LibusbDriver_t() override;
    LibusbDriver_t(const LibusbDriver_t&) = delete;
    LibusbDriver_t& operator=(const LibusbDriver_t&) = delete;

    // Describes each programmer without claiming it: one this process has open is Free; one
    // whose interface the kernel shows bound to usbfs (claimed by another process) is InUse
    // and is not asked for its description; the others are opened without a claim and asked.
    std::vector<ProgrammerInfo_t> Enumerate() override;
    std::unique_ptr<DriverHandle_t> Open(const std::string& deviceName,
                                         std::string& detail) override;
    // Boards waiting for firmware (usb/posix/libusb/FirmwareLoader.h). Enumerate loads the
    // configured firmware into them first.
    std::vector<WaitingBoard_t> WaitingBoards() override;
    void LoadFirmware(const std::string& port, const std::string& file) override;

    struct State_t;

private:
    std::shared_ptr<State_t> state_;
};

// The path of the udev rule file that gives desktop users access to the programmers.
inline constexpr char kUdevRuleFile[] = "/usr/lib/udev/rules.d/70-cardwright.rules";

}  // namespace usb
