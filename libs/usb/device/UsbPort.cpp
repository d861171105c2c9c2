/*
 * Writes a port path as text and reads one back, checking its form character by character.
 */
#include "usb/device/UsbPort.h"

namespace usb {

std::string UsbPort_t::Text() const {
    std::string text = kPortPathPrefix;
    text += std::to_string(Bus);
    text += '-';
    for (std::size_t i = 0; i < Ports.size(); ++i) {
        if (i != 0) {
            text += '.';
        }
        text += std::to_string(Ports[i]);
    }
    return text;
}

bool ParseUsbPort(const std::string& text, UsbPort_t& port) {
    // sizeof counts the terminating null, hence the - 1.
    std::string rest = IsPortPathName(text) ? text.substr(sizeof kPortPathPrefix - 1) : text;
    UsbPort_t parsed;
    unsigned value = 0;
    bool digits = false;
    bool busDone = false;
    // A closing '.' makes the last port end like the others: "1-4.2" is read as bus 1, then ports
    // 4 and 2. Text with no '-' after the bus, an empty number or any other character fails.
    rest += '.';
    for (char c : rest) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            digits = true;
            // Checked after each digit, so value stays below 2560 and an accepted number always
            // fits in a byte.
            if (value > 255) {
                return false;
            }
        } else if (digits && ((c == '-' && !busDone) || (c == '.' && busDone))) {
            if (!busDone) {
                parsed.Bus = static_cast<std::uint8_t>(value);
                busDone = true;
            } else {
                parsed.Ports.push_back(static_cast<std::uint8_t>(value));
            }
            value = 0;
            digits = false;
        } else {
            return false;
        }
    }
    if (parsed.Ports.empty() || parsed.Ports.size() > 7) {
        return false;
    }
    port = parsed;
    return true;
}

bool IsPortPathName(const std::string& name) {
    return name.rfind(kPortPathPrefix, 0) == 0;
}

}  // namespace usb
