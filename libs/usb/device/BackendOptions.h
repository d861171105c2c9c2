#pragma once
// What a backend is made with (usb/backends/Backends.h): every setting a backend needs, as a
// value. The tools fill it from the environment in one place (OptionsFromEnvironment) and
// then from their own options; tests fill it directly. No backend reads the environment.

#include <optional>
#include <string>
#include <vector>

#include "usb/device/FaultPlan.h"
#include "usb/device/UsbIds.h"

namespace usb {

struct BackendOptions_t {
    // The backend's name in the table; empty: the table's first entry.
    std::string Backend;
    // sim: the bench folder (usb/sim/Bench.h).
    std::string BenchFolder;
    // libusb: the programmer lists to read (usb/device/UsbIds.h; read when the backend is made, so
    // a bad list troubles only the backend that uses it), pairs in the text form of
    // $CARDWRIGHT_USB_IDS, and more pairs and load rules given directly.
    std::vector<std::string> ProgrammerLists;
    std::string ExtraIds;
    std::vector<UsbId_t> UsbIds;
    std::vector<FirmwareRule_t> FirmwareRules;
    // A firmware file that replaces the files of every rule (empty: each rule's own).
    std::string FirmwareFile;
    // Where a rule's file that is not an absolute path is looked for, in order.
    std::vector<std::string> FirmwareFolders;
    // Where the per-board firmware-load locks live.
    std::string LockFolder;
    // libusb: bulk IN transfers are asked in whole packets, the bytes beyond the caller's
    // kept for its next read (docs/usb-protocol.md). Off only in tests that show what a
    // device does to a host that asks for less than a packet.
    bool WholePacketReads = true;
    // When set, the fault layer (usb/device/FaultDriver.h) wraps the backend with this plan for
    // every programmer.
    std::optional<FaultPlan_t> Faults;
};

// The options the environment gives:
//   Backend          $CARDWRIGHT_USB_DRIVER
//   BenchFolder      $CARDWRIGHT_BENCH, else $XDG_DATA_HOME/cardwright/bench, else
//                    ~/.local/share/cardwright/bench
//   ProgrammerLists  $CARDWRIGHT_SYSTEM_PROGRAMMERS (an absolute path), else
//                    kSystemProgrammerList; then $XDG_CONFIG_HOME/cardwright/programmers.conf
//                    (or the ~/.config one)
//   ExtraIds         $CARDWRIGHT_USB_IDS
//   WholePacketReads off when $CARDWRIGHT_USB_EXACT_READS is 1 (for tests)
//   FirmwareFolders  $CARDWRIGHT_FIRMWARE_DIR, $XDG_DATA_HOME/cardwright/firmware (or the
//                    ~/.local/share one), /usr/share/cardwright/firmware
//   LockFolder       cardwright-firmware in the user's private temporary folder
//                    (win/TempFolder.h: $XDG_RUNTIME_DIR, else cardwright-UID in /tmp);
//                    empty when there is none
BackendOptions_t OptionsFromEnvironment();

// The pairs and load rules of the options: the lists' entries, ExtraIds, UsbIds and
// FirmwareRules, in that order (usb/device/UsbIds.h, ReadProgrammerConfig). Raises glo::Exception_t
// for a list that cannot be read or a bad entry.
ProgrammerConfig_t ConfiguredProgrammers(const BackendOptions_t& options);

// The system's and the user's programmer lists, as OptionsFromEnvironment reads them.
std::string SystemProgrammerList();
std::string UserProgrammerList();

inline constexpr char kUsbIdsVariable[] = "CARDWRIGHT_USB_IDS";
inline constexpr char kExactReadsVariable[] = "CARDWRIGHT_USB_EXACT_READS";

}  // namespace usb
