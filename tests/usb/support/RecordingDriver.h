#pragma once
// A driver backend for tests of the layers above it: it records every request and answers
// from a script.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "usb/device/Driver.h"

namespace usbtest {

struct Request_t {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> data;  // what was sent (writes, vendor requests to the device)
    std::uint32_t outSize = 0;
};

struct Answer_t {
    bool ok = true;
    std::uint32_t error = 0;         // last error when !ok
    std::vector<std::uint8_t> data;  // bytes returned for reads
    std::function<void()> during;    // runs inside the request (e.g. sets the cancel event)
};

class RecordingDriver_t : public usb::Driver_t {
public:
    std::unique_ptr<usb::DriverHandle_t> Open(const std::string& deviceName,
                                              std::string& detail) override;
    // The present names, free, with no description.
    std::vector<usb::ProgrammerInfo_t> Enumerate() override;

    // Names that open; every other name fails with error 2.
    std::set<std::string> present;
    std::vector<std::string> opened;  // every name tried
    std::vector<Request_t> requests;  // every request made
    std::deque<Answer_t> answers;     // consumed in order; when empty, requests succeed
    bool handleValid = true;
    std::mutex mutex;
};

// A fresh recording driver for one test.
class RecordingDriverScope_t {
public:
    RecordingDriverScope_t();
    ~RecordingDriverScope_t();
    RecordingDriver_t& operator*() { return *driver_; }
    RecordingDriver_t* operator->() { return driver_.get(); }

private:
    std::shared_ptr<RecordingDriver_t> driver_;
};

}  // namespace usbtest
