/*
 * Implements the scripted test driver. Open logs every name and returns a handle only for names in
 * present. Each handle's Control records the request under the driver's mutex, takes the next
 * scripted answer and plays it back. Enumerate lists the present names among the programmer device
 * names in index order. The driver's lists are shared by all of its handles and are guarded by
 * that one mutex.
 */
#include "usb/support/RecordingDriver.h"

#include <algorithm>
#include <cstring>

#include "usb/device/EzUsbDevice.h"
#include "usb/device/ProgrammerList.h"
#include "win/LastError.h"

namespace usbtest {

namespace {

class Handle_t : public usb::DriverHandle_t {
public:
    explicit Handle_t(RecordingDriver_t& driver) : driver_(driver) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        Answer_t answer;
        {
            std::lock_guard<std::mutex> guard(driver_.mutex);
            Request_t r;
            r.code = code;
            const auto* input = static_cast<const std::uint8_t*>(in);
            r.input.assign(input, input + inSize);
            r.outSize = outSize;
            // A payload is kept only for sending requests: bulk writes, and vendor requests whose
            // first input byte is 0. The bytes come from the out buffer, outSize of them.
            const bool sends = code == usb::kIoctlBulkWrite ||
                               (code == usb::kIoctlVendorRequest && inSize > 0 && input[0] == 0);
            if (sends && out) {
                const auto* data = static_cast<const std::uint8_t*>(out);
                r.data.assign(data, data + outSize);
            }
            driver_.requests.push_back(r);
            // With no answer left, the default Answer_t stands: success with no data.
            if (!driver_.answers.empty()) {
                answer = driver_.answers.front();
                driver_.answers.pop_front();
            }
        }
        // The hook runs after the lock is released; std::mutex is not recursive, so a hook that
        // locks the driver would otherwise deadlock.
        if (answer.during) {
            answer.during();
        }
        // returned is cleared first so that a failed call reports 0 bytes.
        returned = 0;
        if (!answer.ok) {
            win::SetLastError(answer.error);
            return false;
        }
        // Scripted data is cut to outSize, so 10 bytes into an outSize of 4 returns 4. Without
        // data, a bulk write reports all outSize bytes as sent, and any other code reports 0.
        if (!answer.data.empty() && out) {
            returned =
                static_cast<std::uint32_t>(std::min<std::size_t>(outSize, answer.data.size()));
            std::memcpy(out, answer.data.data(), returned);
        } else if (code == usb::kIoctlBulkWrite) {
            returned = outSize;
        }
        return true;
    }

    bool IsValid() const override { return driver_.handleValid; }

private:
    RecordingDriver_t& driver_;
};

}  // namespace

std::unique_ptr<usb::DriverHandle_t> RecordingDriver_t::Open(const std::string& deviceName,
                                                             std::string& /*detail*/) {
    std::lock_guard<std::mutex> guard(mutex);
    opened.push_back(deviceName);
    // Error 2 is the failure the header promises for names not in present.
    if (!present.count(deviceName)) {
        win::SetLastError(2);
        return nullptr;
    }
    return std::make_unique<Handle_t>(*this);
}

std::vector<usb::ProgrammerInfo_t> RecordingDriver_t::Enumerate() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<usb::ProgrammerInfo_t> found;
    // Only indices below kMaxProgrammers are checked, so a present name outside that range is
    // never listed.
    for (unsigned n = 0; n < usb::kMaxProgrammers; ++n) {
        if (present.count(usb::ProgrammerDeviceName(n))) {
            usb::ProgrammerInfo_t info;
            info.DeviceName = usb::ProgrammerDeviceName(n);
            found.push_back(std::move(info));
        }
    }
    return found;
}

RecordingDriverScope_t::RecordingDriverScope_t() : driver_(std::make_shared<RecordingDriver_t>()) {}

RecordingDriverScope_t::~RecordingDriverScope_t() = default;

}  // namespace usbtest
