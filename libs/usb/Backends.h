#pragma once
// The programmer backends this program knows, in one constant table: a name, a one-line
// description and a factory. The tools choose one by name (--driver NAME, else the
// environment variable CARDWRIGHT_USB_DRIVER, else the first entry) and hand the driver to
// everything that talks to programmers; nothing reaches a backend any other way. Each backend
// is its own source folder; this table is the only place that names them.

#include <memory>
#include <span>
#include <string>

#include "usb/Driver.h"

namespace usb {

struct Backend_t {
    const char* Name;
    const char* Description;
    std::shared_ptr<Driver_t> (*Make)();
};

// The table; the first entry is the default.
std::span<const Backend_t> Backends();

// The name to use: name when it is not empty, else $CARDWRIGHT_USB_DRIVER when it is set and
// not empty, else the default backend's.
std::string ConfiguredBackendName(const std::string& name = {});

// A new driver of the configured backend (see ConfiguredBackendName). An unknown name raises
// glo::Exception_t whose message lists the table.
std::shared_ptr<Driver_t> MakeDriver(const std::string& name = {});

// One line per backend: two blanks, the name padded to 10 columns, the description.
std::string BackendList();

}  // namespace usb
