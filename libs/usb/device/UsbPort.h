#pragma once
// Where a USB device sits: its bus and the chain of hub ports from the root, written
// "usb:BUS-PORT[.PORT...]" ("usb:1-4.2"). A device keeps its port path while it stays in the
// same socket, whatever else is plugged in or pulled out, so the path names a programmer
// more firmly than its number does.

#include <cstdint>
#include <string>
#include <vector>

namespace usb {

inline constexpr char kPortPathPrefix[] = "usb:";

struct UsbPort_t {
    std::uint8_t Bus = 0;
    std::vector<std::uint8_t> Ports;  // 1 to 7 hub ports

    friend bool operator==(const UsbPort_t&, const UsbPort_t&) = default;
    // "usb:1-4.2"
    std::string Text() const;
};

// "usb:BUS-PORT[.PORT...]" (the "usb:" may be left out), decimal numbers up to 255, one to
// seven ports; false when it is not that.
bool ParseUsbPort(const std::string& text, UsbPort_t& port);

// True when name is written as a port path: it starts with "usb:" (well formed or not).
bool IsPortPathName(const std::string& name);

}  // namespace usb
