#pragma once
// Firmware for boards that run none yet: EZ-USB chips (FX2LP) without a configuration EEPROM,
// which enumerate with the chip maker's ids or a load rule's ids (usb/device/UsbIds.h).
//
// Loading one: the HEX file is read and checked first (a bad file writes nothing); then, under
// the board's port lock, vendor request 0xA0 writes 1 to CPUCS (0xE600) to hold the 8051 in
// reset, writes each segment into RAM, and writes 0 to CPUCS to run it. The board may leave
// the bus during that last write. No interface is claimed, so a kernel driver bound to the
// board does not stand in the way. The firmware then renumerates: the board comes back with
// a programmer's ids at the same port path (its address changes), which is awaited by
// looking at the device list (kept current by libusb's hot-plug monitor) every 100 ms for up
// to 5 s, and whose description must name a version of at least firmware::kRequiredVersion.
//
// The port lock is an exclusive lock on a file per port path in the options' LockFolder, so
// that two processes never load one board at once; the file remembers the address of the
// board last loaded at that port, so the second process, once it has the lock, waits for
// the programmer instead of loading the board again.

#include <libusb.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb/device/BackendOptions.h"
#include "usb/device/Driver.h"
#include "usb/device/UsbPort.h"

namespace usb {

// The port path a device on the bus sits at.
UsbPort_t PortOf(libusb_device* device);

class FirmwareLoader_t {
public:
    // programmers: the ids a loaded board may come back with; rules: which boards get what.
    FirmwareLoader_t(libusb_context* context, const BackendOptions_t& options,
                     std::vector<UsbId_t> programmers, std::vector<FirmwareRule_t> rules);

    // Loads the configured firmware into every waiting board that has a rule and whose file
    // is found; a board that fails keeps the reason for Waiting(). Then waits for the loads
    // other processes have in progress. Raises nothing.
    void LoadConfigured();
    // The boards that still wait, with their rule's file and the reason of a failed load.
    std::vector<WaitingBoard_t> Waiting();
    // Loads file into the board at port (see Driver_t::LoadFirmware).
    void LoadByHand(const std::string& port, const std::string& file);

private:
    struct Board_t {
        UsbPort_t Port;
        UsbId_t Id;
        std::uint8_t Address = 0;
    };
    std::vector<Board_t> Boards(bool withDefaultIds) const;
    bool IsProgrammer(const UsbId_t& id) const;
    // The file a rule names, as found; empty when it is not found.
    std::string RuleFile(const FirmwareRule_t& rule) const;
    void Load(const Board_t& board, const std::string& path);
    void AwaitProgrammer(const Board_t& board, const std::string& path) const;

    libusb_context* const context_;
    const BackendOptions_t options_;
    const std::vector<UsbId_t> programmers_;
    const std::vector<FirmwareRule_t> rules_;
    std::mutex mutex_;
    std::map<std::string, std::string> failures_;  // by port text
    std::vector<std::string> failedBoards_;        // bus and address of boards that failed
};

}  // namespace usb
