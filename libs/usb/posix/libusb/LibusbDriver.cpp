#include "usb/posix/libusb/LibusbDriver.h"

#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "glo/Exception.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/device/ProgrammerList.h"
#include "usb/device/UsbPort.h"
#include "usb/posix/libusb/FirmwareLoader.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb {

namespace {

// Vendor requests answer quickly; a programmer that does not is broken or gone.
constexpr unsigned kControlTimeoutMs = 5000;

bool Fail(std::uint32_t code) {
    win::SetLastError(code);
    return false;
}

// The Windows error number for a libusb error code.
std::uint32_t ErrorFor(int error) {
    switch (error) {
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return win::kErrorFileNotFound;
        case LIBUSB_ERROR_ACCESS:
            return win::kErrorAccessDenied;
        case LIBUSB_ERROR_BUSY:
            return win::kErrorSharingViolation;
        case LIBUSB_ERROR_INVALID_PARAM:
            return win::kErrorInvalidParameter;
        case LIBUSB_ERROR_PIPE:
            return win::kErrorGenFailure;  // the programmer stalled the request
        case LIBUSB_ERROR_INTERRUPTED:
            return win::kErrorOperationAborted;
        case LIBUSB_ERROR_NO_MEM:
            return win::kErrorNotEnoughMemory;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return win::kErrorNotSupported;
        default:
            return win::kErrorIoDevice;
    }
}

// The Windows error number for how a transfer ended.
std::uint32_t ErrorFor(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_CANCELLED:
            return win::kErrorOperationAborted;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return win::kErrorFileNotFound;
        case LIBUSB_TRANSFER_STALL:
            return win::kErrorGenFailure;
        default:
            return win::kErrorIoDevice;
    }
}

// One programmer found on the bus.
struct Found_t {
    libusb_device* Device = nullptr;
    UsbPort_t Port;  // where it sits

    // The port path, "1.4.2", appended piece by piece: a "literal" + string temporary makes
    // GCC 12 report a false overlap (-Wrestrict) when it inlines the insert at -O3.
    std::string PortPath() const {
        std::string path;
        for (std::size_t i = 0; i < Port.Ports.size(); ++i) {
            if (i != 0) {
                path += '.';
            }
            path += std::to_string(Port.Ports[i]);
        }
        return path;
    }
    std::string Location() const {
        std::string text = "bus ";
        text += std::to_string(Port.Bus);
        text += " port ";
        text += PortPath();
        return text;
    }
    // True when the kernel shows the first interface bound to usbfs: a process has claimed
    // it through its device node.
    bool ClaimedByUsbfs() const {
        std::string name = std::to_string(Port.Bus);
        name += '-';
        name += PortPath();
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(Device, &config) != 0) {
            return false;
        }
        name += ':';
        name += std::to_string(config->bConfigurationValue);
        name += '.';
        const int interface = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0
                                  ? config->interface[0].altsetting[0].bInterfaceNumber
                                  : 0;
        libusb_free_config_descriptor(config);
        name += std::to_string(interface);
        char target[256];
        const std::string link = "/sys/bus/usb/devices/" + name + "/driver";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return false;
        }
        target[n] = '\0';
        const char* slash = std::strrchr(target, '/');
        return std::strcmp(slash ? slash + 1 : target, "usbfs") == 0;
    }
    std::string Node() const {
        char path[64];
        std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", Port.Bus,
                      libusb_get_device_address(Device));
        return path;
    }
};

// The libusb context; handles keep it alive after the driver is gone.
struct Context_t {
    libusb_context* Ctx = nullptr;
    ~Context_t() {
        if (Ctx) {
            libusb_exit(Ctx);
        }
    }
};

// A device list in programmer order (bus, then port path); only configured devices. The first
// kMaxProgrammers have numbers; every one can be reached by its port path.
class DeviceList_t {
public:
    DeviceList_t(libusb_context* ctx, const std::vector<UsbId_t>& ids) {
        const ssize_t n = libusb_get_device_list(ctx, &list_);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list_[i], &descriptor) != 0) {
                continue;
            }
            const UsbId_t id{descriptor.idVendor, descriptor.idProduct};
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                continue;
            }
            Found_t found;
            found.Device = list_[i];
            found.Port = PortOf(list_[i]);
            found_.push_back(std::move(found));
        }
        std::sort(found_.begin(), found_.end(), [](const Found_t& a, const Found_t& b) {
            return a.Port.Bus != b.Port.Bus ? a.Port.Bus < b.Port.Bus : a.Port.Ports < b.Port.Ports;
        });
    }
    ~DeviceList_t() {
        if (list_) {
            libusb_free_device_list(list_, 1);
        }
    }
    DeviceList_t(const DeviceList_t&) = delete;
    DeviceList_t& operator=(const DeviceList_t&) = delete;

    const Found_t* At(unsigned number) const {
        return number < found_.size() && number < kMaxProgrammers ? &found_[number] : nullptr;
    }
    const Found_t* At(const UsbPort_t& port) const {
        for (const Found_t& found : found_) {
            if (found.Port == port) {
                return &found;
            }
        }
        return nullptr;
    }

private:
    libusb_device** list_ = nullptr;
    std::vector<Found_t> found_;
};

bool IsBulk(const libusb_endpoint_descriptor& endpoint) {
    return (endpoint.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK;
}

// "0x81 bulk IN"
std::string EndpointText(const libusb_endpoint_descriptor& endpoint) {
    static const char* const kTypes[] = {"control", "isochronous", "bulk", "interrupt"};
    char text[40];
    std::snprintf(text, sizeof text, "0x%02x %s %s", unsigned{endpoint.bEndpointAddress},
                  kTypes[endpoint.bmAttributes & 3],
                  (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? "IN" : "OUT");
    return text;
}

// How the messages name a programmer: by the port path it was asked for, else by its device
// name and where it sits.
std::string Who(const std::string& deviceName, const Found_t& found) {
    if (IsPortPathName(deviceName)) {
        return "The programmer at " + found.Port.Text();
    }
    return "The programmer " + deviceName + " (" + found.Location() + ")";
}

// What the operator reads when libusb_open fails (empty when the programmer is just gone).
std::string OpenFailureDetail(const std::string& deviceName, const Found_t& found, int error) {
    const std::string who = Who(deviceName, found);
    if (error == LIBUSB_ERROR_ACCESS) {
        return who + " cannot be opened: no permission on " + found.Node() +
               ". Add this programmer's vendor:product pair to the udev rule file " +
               kUdevRuleFile + " (a copy in /etc/udev/rules.d takes its place), then " +
               "unplug the programmer and plug it in again.";
    }
    if (error == LIBUSB_ERROR_NO_DEVICE || error == LIBUSB_ERROR_NOT_FOUND) {
        return {};
    }
    return who + " cannot be opened: " + libusb_strerror(error) + ".";
}

// Why the calling thread's last failed request failed, in words (LibusbHandle_t::FailureDetail).
thread_local std::string tFailureDetail;

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    return text;
}

// One claimed programmer, shared by every handle of this process on it.
//
// Bulk IN transfers follow the stream contract (docs/usb-protocol.md): the programmer sends
// full packets only, so a read is asked as the smallest whole number of packets that holds
// it, and the bytes beyond what the caller wanted are kept as the front of its next read on
// pipe 0; they are dropped at every vendor request, reset and abort of pipe 0. A stalled bulk
// endpoint is cleared and the rest of the transfer asked once more.
//
// Bulk requests may be begun ahead (BeginBulk): each is a flight, submitted to libusb at once
// and finished in order. A read begun behind another is asked for what it will still need
// once the reads before it have left their kept bytes; its bytes land in a buffer of its own
// and are put together with the kept bytes when it is finished. A failed flight cancels the
// flights behind it on its pipe, which then refuses new ones until the handle takes another
// request, so that nothing moves past the hole. A stall is recovered only when the flights
// behind it moved nothing (they wait at the halted endpoint): they are taken off the bus, the
// halt is cleared, the rest of the stalled one is asked and they are submitted again.
class Session_t {
public:
    Session_t(std::shared_ptr<Context_t> context, libusb_device_handle* handle, int interface,
              const std::uint8_t (&endpoints)[2], std::uint16_t packet, bool wholePackets,
              std::string port)
        : context_(std::move(context)),
          handle_(handle),
          interface_(interface),
          endpoints_{endpoints[0], endpoints[1]},
          packet_(packet),
          wholePackets_(wholePackets),
          port_(std::move(port)) {}
    ~Session_t() {
        // With auto-detach on, releasing binds the kernel driver that was detached again.
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }
    Session_t(const Session_t&) = delete;
    Session_t& operator=(const Session_t&) = delete;

    bool IsGone() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return gone_;
    }

    // One bulk request, waited for.
    bool Bulk(std::uint32_t pipe, bool in, std::uint8_t* data, std::uint32_t length,
              std::uint32_t& returned);
    std::uint64_t BeginBulk(std::uint32_t pipe, bool in, std::uint8_t* data, std::uint32_t length);
    bool FinishBulk(std::uint64_t token, std::uint32_t& returned);
    bool Vendor(const ControlBlock_t& control, std::uint8_t* data, std::uint32_t length);
    bool AbortPipe(std::uint32_t pipe);
    bool Reset();

private:
    // A bulk request begun and not yet finished.
    struct Flight_t {
        std::uint32_t Pipe = 0;
        bool In = false;
        std::uint8_t* Data = nullptr;    // the caller's buffer
        std::uint32_t Length = 0;        // what the caller asked
        std::uint32_t Ask = 0;           // bytes asked of the bus (a read: whole packets)
        std::uint32_t KeptAfter = 0;     // a read: the bytes kept once it is done, at most
        std::uint8_t* Target = nullptr;  // where the bus's bytes go: Data or Scratch
        std::vector<std::uint8_t> Scratch;
        std::uint32_t Refused = 0;  // refused before the bus: the error
        bool Cancelled = false;     // behind a failed flight
        // The libusb transfer under way; null when none. Done() sets Completed.
        libusb_transfer* Transfer = nullptr;
        int Completed = 0;
        int SubmitError = 0;      // the last submission failed with this libusb error
        std::uint32_t Moved = 0;  // bytes its transfers moved so far
        libusb_transfer_status Status = LIBUSB_TRANSFER_COMPLETED;
    };

    bool Failed(int error) {
        if (error == LIBUSB_ERROR_NO_DEVICE || error == LIBUSB_ERROR_NOT_FOUND) {
            std::lock_guard<std::mutex> guard(mutex_);
            gone_ = true;
        }
        return Fail(ErrorFor(error));
    }
    // A failure with words for the error text.
    bool Failed(std::uint32_t code, std::string detail) {
        tFailureDetail = "The programmer at " + port_ + " " + std::move(detail);
        return Fail(code);
    }
    bool TransferFailed(std::uint8_t endpoint, libusb_transfer_status status, std::uint32_t asked);

    // Submits a transfer of length bytes at `at` for the flight. With the mutex held.
    void Submit(Flight_t& flight, std::uint8_t* at, std::uint32_t length);
    // Handles libusb's events until the transfer's callback has set `completed`; cancels it
    // when event handling fails.
    void AwaitDone(libusb_transfer* transfer, int& completed);
    // A control transfer, waited for; answers as libusb_control_transfer does.
    int ControlTransfer(std::uint8_t requestType, const ControlBlock_t& control, std::uint8_t* data,
                        std::uint16_t length);
    // Waits for the flight's transfer (if any) and takes its status and bytes moved.
    void Wait(Flight_t& flight);
    // Moves the flight's bytes in whole, with one clear-and-retry after a stall.
    bool Settle(Flight_t& flight);
    // A read's bytes put together with the kept bytes; the new surplus kept.
    bool Assemble(Flight_t& flight, std::uint32_t& returned);
    void DropSurplus() {
        std::lock_guard<std::mutex> guard(mutex_);
        surplus_.clear();
        broken_[0] = broken_[1] = false;
    }

    // The flag is libusb's (libusb_handle_events_completed reads it under its own lock), but
    // the callback may run on another thread that handles events, while the waiting thread
    // reads it in its loop: both sides go through atomic_ref.
    static void LIBUSB_CALL Done(libusb_transfer* transfer) {
        std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1);
    }

    const std::shared_ptr<Context_t> context_;
    libusb_device_handle* const handle_;
    const int interface_;
    const std::uint8_t endpoints_[2];
    const std::uint16_t packet_;
    const bool wholePackets_;
    const std::string port_;  // "usb:1-3", how the failure texts name it

    mutable std::mutex mutex_;
    bool gone_ = false;
    std::deque<std::unique_ptr<Flight_t>> flights_[2];  // begun, not yet finished, by pipe
    bool broken_[2] = {false, false};               // a flight failed: the pipe takes no new ones
    std::vector<std::uint8_t> surplus_;             // pipe 0 bytes received beyond a read
    std::vector<std::vector<std::uint8_t>> spare_;  // flights' buffers, kept for reuse
};

void Session_t::Submit(Flight_t& flight, std::uint8_t* at, std::uint32_t length) {
    flight.SubmitError = 0;
    flight.Completed = 0;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        flight.SubmitError = LIBUSB_ERROR_NO_MEM;
        return;
    }
    libusb_fill_bulk_transfer(transfer, handle_, endpoints_[flight.Pipe], at,
                              static_cast<int>(length), &Done, &flight.Completed, 0);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
        libusb_free_transfer(transfer);
        if (submitted == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        }
        flight.SubmitError = submitted;
        return;
    }
    flight.Transfer = transfer;
}

void Session_t::AwaitDone(libusb_transfer* transfer, int& completed) {
    // The transfer ends when the programmer answers, when an abort cancels it, when a control
    // transfer times out or when the programmer is unplugged (the kernel then ends every
    // transfer on it).
    const std::atomic_ref<int> done(completed);
    while (done.load() == 0) {
        const int r = libusb_handle_events_completed(context_->Ctx, &completed);
        if (r != 0 && r != LIBUSB_ERROR_INTERRUPTED && done.load() == 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            libusb_cancel_transfer(transfer);
        }
    }
}

int Session_t::ControlTransfer(std::uint8_t requestType, const ControlBlock_t& control,
                               std::uint8_t* data, std::uint16_t length) {
    // libusb's own synchronous form waits on a flag that the thread completing the transfer
    // (any programmer's thread handling events) sets without an ordering the race detector
    // sees; this one waits on an atomic flag as the bulk transfers do.
    std::vector<std::uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + std::size_t{length});
    libusb_fill_control_setup(buffer.data(), requestType, control.Request, control.Value,
                              control.Index, length);
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!in && length != 0) {
        std::copy_n(data, length, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE);
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        return LIBUSB_ERROR_NO_MEM;
    }
    int completed = 0;
    libusb_fill_control_transfer(transfer, handle_, buffer.data(), &Done, &completed,
                                 kControlTimeoutMs);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
        libusb_free_transfer(transfer);
        return submitted;
    }
    AwaitDone(transfer, completed);
    int r = LIBUSB_ERROR_IO;
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            r = std::max(transfer->actual_length, 0);
            if (in) {
                std::copy_n(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, std::min(r, int{length}),
                            data);
            }
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            r = LIBUSB_ERROR_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_STALL:
            r = LIBUSB_ERROR_PIPE;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            r = LIBUSB_ERROR_NO_DEVICE;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            r = LIBUSB_ERROR_OVERFLOW;
            break;
        default:
            break;
    }
    libusb_free_transfer(transfer);
    return r;
}

void Session_t::Wait(Flight_t& flight) {
    libusb_transfer* transfer = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        transfer = flight.Transfer;
    }
    if (!transfer) {
        return;
    }
    AwaitDone(transfer, flight.Completed);
    std::lock_guard<std::mutex> guard(mutex_);
    flight.Transfer = nullptr;
    flight.Status = transfer->status;
    flight.Moved += static_cast<std::uint32_t>(std::max(transfer->actual_length, 0));
    if (flight.Status == LIBUSB_TRANSFER_NO_DEVICE) {
        gone_ = true;
    }
    libusb_free_transfer(transfer);
}

bool Session_t::TransferFailed(std::uint8_t endpoint, libusb_transfer_status status,
                               std::uint32_t asked) {
    const std::string where = "endpoint " + Hex2(endpoint);
    switch (status) {
        case LIBUSB_TRANSFER_STALL:
            return Failed(ErrorFor(status),
                          "stalled " + where + " again after its halt was cleared (stall).");
        case LIBUSB_TRANSFER_OVERFLOW:
            return Failed(ErrorFor(status), "sent more than the " + std::to_string(asked) +
                                                " bytes asked on " + where +
                                                " (overflow): a packet of up to " +
                                                std::to_string(packet_) + " bytes did not fit.");
        case LIBUSB_TRANSFER_TIMED_OUT:
            return Failed(ErrorFor(status), "did not answer on " + where + " in time (time-out).");
        case LIBUSB_TRANSFER_ERROR:
            return Failed(ErrorFor(status), "failed a transfer on " + where + ".");
        default:
            return Fail(ErrorFor(status));  // cancelled, or gone: the code says it all
    }
}

bool Session_t::Settle(Flight_t& flight) {
    const std::uint32_t pipe = flight.Pipe;
    const std::uint8_t endpoint = endpoints_[pipe];
    std::vector<Flight_t*> pulled;  // flights behind it, taken off the bus for a retry
    bool cleared = false;
    while (true) {
        Wait(flight);
        if (flight.SubmitError != 0) {
            return Failed(flight.SubmitError);
        }
        if (flight.Status == LIBUSB_TRANSFER_COMPLETED) {
            break;
        }
        if (flight.Status != LIBUSB_TRANSFER_STALL || cleared) {
            return TransferFailed(endpoint, flight.Status, flight.Ask);
        }
        // A halted endpoint: cleared once, and the rest asked again. The flights behind it
        // wait at the halted endpoint; they go back on the bus after the rest of this one.
        cleared = true;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (std::size_t i = 1; i < flights_[pipe].size(); ++i) {
                Flight_t& behind = *flights_[pipe][i];
                if (behind.Transfer) {
                    libusb_cancel_transfer(behind.Transfer);
                    pulled.push_back(&behind);
                }
            }
        }
        for (Flight_t* behind : pulled) {
            Wait(*behind);
            if (behind->Moved != 0) {
                return Failed(ErrorFor(LIBUSB_TRANSFER_STALL),
                              "stalled endpoint " + Hex2(endpoint) +
                                  " while the transfer behind it was already under way (stall).");
            }
        }
        const int r = libusb_clear_halt(handle_, endpoint);
        if (r != 0) {
            if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_NOT_FOUND) {
                return Failed(r);
            }
            return Failed(ErrorFor(LIBUSB_TRANSFER_STALL),
                          "stalled endpoint " + Hex2(endpoint) +
                              " and its halt could not be cleared (" + libusb_strerror(r) + ").");
        }
        if (flight.Moved == flight.Ask) {
            break;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        Submit(flight, flight.Target + flight.Moved, flight.Ask - flight.Moved);
    }
    if (!pulled.empty()) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Flight_t* behind : pulled) {
            if (!behind->Cancelled) {
                behind->Status = LIBUSB_TRANSFER_COMPLETED;
                Submit(*behind, behind->Target, behind->Ask);
            }
        }
    }
    return true;
}

bool Session_t::Assemble(Flight_t& flight, std::uint32_t& returned) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint32_t length = flight.Length;
    const std::uint32_t kept =
        static_cast<std::uint32_t>(std::min<std::size_t>(length, surplus_.size()));
    const std::uint32_t need = length - kept;
    const std::uint32_t got = flight.Moved;
    if (got < need) {
        tFailureDetail = "The programmer at " + port_ + " ended a transfer on endpoint " +
                         Hex2(endpoints_[kPipeIn]) + " after " + std::to_string(got) + " of " +
                         std::to_string(need) + " bytes.";
        return Fail(win::kErrorIoDevice);
    }
    // A read lands in the caller's buffer only when it was begun with nothing kept before it,
    // and the bytes kept never exceed what was planned: then nothing is kept now either.
    GLO_ASSERT(flight.Target != flight.Data || kept == 0);
    std::copy_n(surplus_.begin(), kept, flight.Data);
    surplus_.erase(surplus_.begin(), surplus_.begin() + kept);
    if (flight.Target != flight.Data) {
        std::copy_n(flight.Target, need, flight.Data + kept);
    }
    surplus_.insert(surplus_.end(), flight.Target + need, flight.Target + got);
    returned = length;
    return true;
}

std::uint64_t Session_t::BeginBulk(std::uint32_t pipe, bool in, std::uint8_t* data,
                                   std::uint32_t length) {
    auto flight = std::make_unique<Flight_t>();
    flight->Pipe = pipe;
    flight->In = in;
    flight->Data = data;
    flight->Length = length;
    flight->Target = data;
    const std::uint8_t endpoint = endpoints_[pipe];
    if (((endpoint & LIBUSB_ENDPOINT_IN) != 0) != in || length > 0x7FFFFFFFu) {
        flight->Refused = win::kErrorInvalidParameter;  // the pipe goes the other way
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto& flights = flights_[pipe];
    if (broken_[pipe]) {
        flight->Refused = win::kErrorOperationAborted;  // behind a failed transfer
        flight->Cancelled = true;
    }
    if (in) {
        // What the reads before it will have left kept, at most: they ask whole packets.
        const std::uint32_t planned = flights.empty() ? static_cast<std::uint32_t>(surplus_.size())
                                                      : flights.back()->KeptAfter;
        flight->KeptAfter = planned;
        if (flight->Refused == 0 && length > planned) {
            const std::uint32_t want = length - planned;
            std::uint32_t ask = want;
            if (wholePackets_ && want % packet_ != 0) {
                if (want > 0x7FFFFFFFu - packet_) {
                    flight->Refused = win::kErrorInvalidParameter;
                } else {
                    ask = (want / packet_ + 1) * packet_;
                }
            }
            if (flight->Refused == 0) {
                flight->Ask = ask;
                flight->KeptAfter = ask - want;
                if (ask != want || planned != 0) {
                    if (!spare_.empty()) {
                        flight->Scratch = std::move(spare_.back());
                        spare_.pop_back();
                    }
                    flight->Scratch.resize(ask);
                    flight->Target = flight->Scratch.data();
                }
            }
        } else if (flight->Refused == 0) {
            flight->KeptAfter = planned - length;  // served from the kept bytes
        }
    } else if (flight->Refused == 0) {
        flight->Ask = length;
    }
    if (flight->Refused == 0 && flight->Ask != 0) {
        Submit(*flight, flight->Target, flight->Ask);
    }
    const auto token = reinterpret_cast<std::uintptr_t>(flight.get());
    flights.push_back(std::move(flight));
    return token;
}

bool Session_t::FinishBulk(std::uint64_t token, std::uint32_t& returned) {
    returned = 0;
    Flight_t* flight = nullptr;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& flights : flights_) {
            if (!flights.empty() &&
                reinterpret_cast<std::uintptr_t>(flights.front().get()) == token) {
                flight = flights.front().get();
                cancelled = flight->Cancelled;
            }
        }
    }
    if (!flight) {
        return Fail(win::kErrorInvalidParameter);  // not the oldest flight of a pipe
    }
    bool ok = false;
    if (flight->Refused != 0) {
        ok = Fail(flight->Refused);  // it never reached the bus
    } else if (cancelled) {
        Wait(*flight);
        ok = Fail(win::kErrorOperationAborted);
    } else if (!Settle(*flight)) {
        ok = false;
    } else if (flight->In) {
        ok = Assemble(*flight, returned);
    } else if (flight->Moved != flight->Length) {
        ok = Fail(win::kErrorIoDevice);  // a short transfer: the programmer lost track
    } else {
        returned = flight->Length;
        ok = true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto& flights = flights_[flight->Pipe];
    std::unique_ptr<Flight_t> done = std::move(flights.front());
    flights.pop_front();
    if (!ok && !done->Cancelled) {
        // Nothing moves past the hole: the flights behind it are taken off the bus, and the
        // pipe refuses new ones until the handle takes another request.
        broken_[done->Pipe] = true;
        if (done->Pipe == kPipeIn) {
            surplus_.clear();
        }
        for (auto& behind : flights) {
            behind->Cancelled = true;
            if (behind->Transfer) {
                libusb_cancel_transfer(behind->Transfer);
            }
        }
    }
    if (done->Scratch.capacity() != 0) {
        spare_.push_back(std::move(done->Scratch));
    }
    return ok;
}

bool Session_t::Bulk(std::uint32_t pipe, bool in, std::uint8_t* data, std::uint32_t length,
                     std::uint32_t& returned) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!flights_[pipe].empty()) {
            return Fail(win::kErrorInvalidParameter);  // transfers begun ahead come first
        }
        broken_[pipe] = false;  // a request of the caller's own after a failure
    }
    return FinishBulk(BeginBulk(pipe, in, data, length), returned);
}

bool Session_t::Vendor(const ControlBlock_t& control, std::uint8_t* data, std::uint32_t length) {
    if (length > 0xFFFF || control.RequestType > 3 || control.Recipient > 0x1F) {
        return Fail(win::kErrorInvalidParameter);
    }
    DropSurplus();  // the request flushes the programmer's stream
    const std::uint8_t requestType =
        static_cast<std::uint8_t>((control.Direction ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT) |
                                  (control.RequestType << 5) | control.Recipient);
    const int r = ControlTransfer(requestType, control, data, static_cast<std::uint16_t>(length));
    const std::string request = "request " + Hex2(control.Request);
    switch (r) {
        case LIBUSB_ERROR_PIPE:
            return Failed(ErrorFor(r), "refused " + request + " (stall).");
        case LIBUSB_ERROR_TIMEOUT:
            return Failed(ErrorFor(r), "did not answer " + request + " within " +
                                           std::to_string(kControlTimeoutMs / 1000) +
                                           " s (time-out).");
        case LIBUSB_ERROR_OVERFLOW:
            return Failed(ErrorFor(r), "answered " + request + " with more than " +
                                           std::to_string(length) + " bytes (overflow).");
        default:
            break;
    }
    if (r < 0) {
        return Failed(r);
    }
    if (static_cast<std::uint32_t>(r) != length) {
        return Failed(win::kErrorIoDevice, "answered " + request + " with " + std::to_string(r) +
                                               " of " + std::to_string(length) + " bytes.");
    }
    return true;
}

bool Session_t::AbortPipe(std::uint32_t pipe) {
    // A pipe with nothing in flight has nothing to abort, whatever became of the programmer.
    std::lock_guard<std::mutex> guard(mutex_);
    if (pipe == kPipeIn) {
        surplus_.clear();
    }
    broken_[pipe] = false;
    for (const auto& flight : flights_[pipe]) {
        if (flight->Transfer) {
            libusb_cancel_transfer(flight->Transfer);  // one that has just finished is no error
        }
    }
    return true;
}

bool Session_t::Reset() {
    DropSurplus();
    const int r = libusb_reset_device(handle_);
    return r == 0 ? true : Failed(r);
}

class LibusbHandle_t : public DriverHandle_t {
public:
    explicit LibusbHandle_t(std::shared_ptr<Session_t> session) : session_(std::move(session)) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        returned = 0;
        tFailureDetail.clear();
        std::uint32_t pipe = 0;
        switch (code) {
            case kIoctlBulkRead:
            case kIoctlBulkWrite:
                if (!TakePipe(in, inSize, pipe) || (outSize > 0 && out == nullptr)) {
                    return Fail(win::kErrorInvalidParameter);
                }
                return session_->Bulk(pipe, code == kIoctlBulkRead, static_cast<std::uint8_t*>(out),
                                      outSize, returned);
            case kIoctlVendorRequest:
                if (inSize != ControlBlock_t::kSize || in == nullptr ||
                    (outSize > 0 && out == nullptr)) {
                    return Fail(win::kErrorInvalidParameter);
                }
                return session_->Vendor(ControlBlock_t::Parse(static_cast<const std::uint8_t*>(in)),
                                        static_cast<std::uint8_t*>(out), outSize);
            case kIoctlAbortPipe:
                if (!TakePipe(in, inSize, pipe)) {
                    return Fail(win::kErrorInvalidParameter);
                }
                return session_->AbortPipe(pipe);
            case kIoctlResetDevice:
                return session_->Reset();
            default:
                return Fail(win::kErrorInvalidFunction);
        }
    }

    bool IsValid() const override { return !session_->IsGone(); }
    std::string FailureDetail() const override { return tFailureDetail; }

    bool StartsBulkAhead() const override { return true; }
    std::uint64_t BeginBulk(std::uint32_t code, std::uint32_t pipe, void* buffer,
                            std::uint32_t length) override {
        if ((code != kIoctlBulkRead && code != kIoctlBulkWrite) || pipe > 1 ||
            (length > 0 && buffer == nullptr)) {
            return 0;  // refused when finished
        }
        return session_->BeginBulk(pipe, code == kIoctlBulkRead, static_cast<std::uint8_t*>(buffer),
                                   length);
    }
    bool FinishBulk(std::uint64_t token, std::uint32_t& returned) override {
        returned = 0;
        tFailureDetail.clear();
        return token == 0 ? Fail(win::kErrorInvalidParameter)
                          : session_->FinishBulk(token, returned);
    }

private:
    static bool TakePipe(const void* in, std::uint32_t inSize, std::uint32_t& pipe) {
        if (in == nullptr || inSize != sizeof pipe) {
            return false;
        }
        std::memcpy(&pipe, in, sizeof pipe);
        return pipe <= 1;
    }

    std::shared_ptr<Session_t> session_;
};

}  // namespace

struct LibusbDriver_t::State_t {
    std::shared_ptr<Context_t> Context;
    std::vector<UsbId_t> Ids;
    bool WholePacketReads = true;
    std::mutex Mutex;
    std::map<std::string, std::weak_ptr<Session_t>> Sessions;  // by location
    std::unique_ptr<FirmwareLoader_t> Loader;
};

LibusbDriver_t::LibusbDriver_t(const BackendOptions_t& options)
    : state_(std::make_shared<State_t>()) {
    auto config = ConfiguredProgrammers(options);
    state_->Ids = config.Ids;
    state_->WholePacketReads = options.WholePacketReads;
    state_->Context = std::make_shared<Context_t>();
    const int r = libusb_init(&state_->Context->Ctx);
    if (r != 0) {
        state_->Context->Ctx = nullptr;
        throw glo::Exception_t(GLO_HERE, std::string("USB access cannot be started (libusb: ") +
                                             libusb_strerror(r) + ")");
    }
    state_->Loader = std::make_unique<FirmwareLoader_t>(
        state_->Context->Ctx, options, std::move(config.Ids), std::move(config.Rules));
}

LibusbDriver_t::~LibusbDriver_t() = default;

std::vector<WaitingBoard_t> LibusbDriver_t::WaitingBoards() {
    return state_->Loader->Waiting();
}

void LibusbDriver_t::LoadFirmware(const std::string& port, const std::string& file) {
    state_->Loader->LoadByHand(port, file);
}

std::vector<ProgrammerInfo_t> LibusbDriver_t::Enumerate() {
    state_->Loader->LoadConfigured();
    std::vector<ProgrammerInfo_t> infos;
    std::lock_guard<std::mutex> guard(state_->Mutex);
    const DeviceList_t list(state_->Context->Ctx, state_->Ids);
    for (unsigned n = 0; const Found_t* found = list.At(n); ++n) {
        ProgrammerInfo_t info;
        info.DeviceName = ProgrammerDeviceName(n);
        info.Location = found->Location();
        info.Port = found->Port.Text();
        const auto session = state_->Sessions[info.Location].lock();
        const bool ours = session && !session->IsGone();
        if (!ours && found->ClaimedByUsbfs()) {
            info.State = ProgrammerInfo_t::State_t::InUse;
            infos.push_back(std::move(info));
            continue;
        }
        // The description is a vendor request, which needs the device open but not claimed.
        libusb_device_handle* handle = nullptr;
        const int r = libusb_open(found->Device, &handle);
        if (r != 0) {
            if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_NOT_FOUND) {
                continue;  // gone since the list was made
            }
            info.State = ProgrammerInfo_t::State_t::Unusable;
            info.Detail = OpenFailureDetail(info.DeviceName, *found, r);
            infos.push_back(std::move(info));
            continue;
        }
        unsigned char text[kDescriptionSize] = {};
        const int got = libusb_control_transfer(
            handle,
            static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                      static_cast<unsigned>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                      static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE)),
            kCmdGetDescription, 0, 0, text, sizeof text, kControlTimeoutMs);
        libusb_close(handle);
        if (got == LIBUSB_ERROR_NO_DEVICE) {
            continue;  // unplugged since the list was made
        }
        if (got >= 0) {
            std::size_t length = 0;
            while (length < static_cast<std::size_t>(got) && text[length] != 0) {
                ++length;
            }
            info.Description.assign(reinterpret_cast<const char*>(text), length);
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

std::unique_ptr<DriverHandle_t> LibusbDriver_t::Open(const std::string& deviceName,
                                                     std::string& detail) {
    // A port path names the socket: whatever else is plugged in or pulled out, it reaches
    // the programmer there or none.
    UsbPort_t port;
    const bool byPort = IsPortPathName(deviceName) && ParseUsbPort(deviceName, port);
    const auto number = ProgrammerNumber(deviceName);
    if (!byPort && !number.IsSet()) {
        if (IsPortPathName(deviceName)) {
            detail = "'" + deviceName + "' is not a USB port path such as usb:1-4 or usb:1-4.2.";
        }
        win::SetLastError(win::kErrorFileNotFound);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state_->Mutex);
    const DeviceList_t list(state_->Context->Ctx, state_->Ids);
    const Found_t* found = byPort ? list.At(port) : list.At(number.Get());
    if (!found) {
        if (byPort) {
            detail = "There is no programmer at " + port.Text() +
                     ": nothing there has a configured vendor:product pair (cardwright-cli "
                     "list shows the port paths of the programmers attached).";
        }
        win::SetLastError(win::kErrorFileNotFound);
        return nullptr;
    }
    const std::string location = found->Location();
    auto& slot = state_->Sessions[location];
    if (auto session = slot.lock(); session && !session->IsGone()) {
        return std::make_unique<LibusbHandle_t>(std::move(session));
    }

    const std::string who = Who(deviceName, *found);
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(found->Device, &handle);
    if (r != 0) {
        detail = OpenFailureDetail(deviceName, *found, r);
        win::SetLastError(ErrorFor(r));
        return nullptr;
    }
    // Pipes are the endpoints of the first interface's first alternate setting, in order:
    // a bulk IN endpoint, then a bulk OUT endpoint (docs/usb-protocol.md).
    libusb_config_descriptor* config = nullptr;
    r = libusb_get_active_config_descriptor(found->Device, &config);
    std::uint8_t endpoints[2] = {0, 0};
    std::uint16_t packet = 0;
    int interface = 0;
    std::string layout = "none";
    bool usable = false;
    if (r == 0) {
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            interface = alt.bInterfaceNumber;
            layout.clear();
            for (unsigned i = 0; i < alt.bNumEndpoints; ++i) {
                if (i != 0) {
                    layout += ", ";
                }
                layout += EndpointText(alt.endpoint[i]);
            }
            if (alt.bNumEndpoints >= 2) {
                const libusb_endpoint_descriptor& first = alt.endpoint[0];
                const libusb_endpoint_descriptor& second = alt.endpoint[1];
                endpoints[0] = first.bEndpointAddress;
                endpoints[1] = second.bEndpointAddress;
                packet = static_cast<std::uint16_t>(first.wMaxPacketSize & 0x7FF);
                usable = IsBulk(first) && (first.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 &&
                         IsBulk(second) && (second.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0 &&
                         packet != 0;
            }
        }
        libusb_free_config_descriptor(config);
    }
    if (!usable) {
        libusb_close(handle);
        detail = who + " is not a card programmer: the endpoints of its first interface are " +
                 layout + "; a programmer's are a bulk IN endpoint, then a bulk OUT endpoint.";
        win::SetLastError(r == LIBUSB_ERROR_NO_DEVICE ? win::kErrorFileNotFound
                                                      : win::kErrorInvalidFunction);
        return nullptr;
    }
    // A kernel driver bound to the interface (a test driver that knows the chip maker's ids,
    // say) is detached for the claim and bound again when the interface is released.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, interface);
    if (r != 0) {
        libusb_close(handle);
        if (r == LIBUSB_ERROR_BUSY) {
            detail = who + " is in use by another process.";
        } else if (r != LIBUSB_ERROR_NO_DEVICE && r != LIBUSB_ERROR_NOT_FOUND) {
            detail = who + " cannot be claimed: " + libusb_strerror(r) + ".";
        }
        win::SetLastError(ErrorFor(r));
        return nullptr;
    }
    auto session =
        std::make_shared<Session_t>(state_->Context, handle, interface, endpoints, packet,
                                    state_->WholePacketReads, found->Port.Text());
    slot = session;
    return std::make_unique<LibusbHandle_t>(std::move(session));
}

}  // namespace usb
