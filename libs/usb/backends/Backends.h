#pragma once
// The programmer backends this program knows, in one constant table: a name, a one-line
// description and a factory that makes the backend from its options (usb/device/BackendOptions.h).
// The tools choose one by name (BackendOptions_t::Backend, else the first entry) and hand the
// driver to everything that talks to programmers; nothing reaches a backend any other way.
// Each backend is its own source folder and library; this table is the only place that names
// them.

#include <memory>
#include <span>
#include <string>

#include "usb/device/BackendOptions.h"
#include "usb/device/Driver.h"

namespace usb {

struct Backend_t {
    const char* Name;
    const char* Description;
    std::shared_ptr<Driver_t> (*Make)(const BackendOptions_t& options);
};

// The table; the first entry is the default.
std::span<const Backend_t> Backends();

// A new driver of the backend options.Backend names (empty: the default), inside the fault
// layer when options.Faults is set. An unknown name raises glo::Exception_t whose message
// lists the table.
std::shared_ptr<Driver_t> MakeDriver(const BackendOptions_t& options);

// One line per backend: two blanks, the name padded to 10 columns, the description.
std::string BackendList();

}  // namespace usb
