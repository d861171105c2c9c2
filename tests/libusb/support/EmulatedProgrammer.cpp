/*
 * Emulates a USB programmer on umockdev's testbed: it adds a sysfs record whose descriptors come
 * from WireSettings_t and answers the usbdevfs ioctls libusb sends to the device node. A submitted
 * URB goes into pending_, which Reap and Discard search, and into its lane's queue_, from which
 * that lane's worker takes URBs in order and drives the DeviceModel_t, control URBs through one
 * vendor call and bulk URBs packet by packet. One mutex_ guards all state, and three condition
 * variables link the parts: work_ wakes workers, reapable_ wakes a waiting reap, and released_
 * wakes workers that are held or polling once a URB is discarded or the device is gone. The model
 * is always called without the lock, and test hooks (holds, stalls, vanishing, driver binding)
 * change how workers answer.
 */
#include "EmulatedProgrammer.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbtest {

namespace {

using namespace std::chrono_literals;

// Writes each value as two lowercase hex digits, with no separators: {0xAB, 0x05} gives "ab05".
// Only the low byte is kept, so 0x1FF prints "ff" and the cell always has room for two digits and
// the terminator.
std::string Hex(std::initializer_list<unsigned> bytes) {
    std::string out;
    char cell[4];
    for (unsigned b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b & 0xFFu);
        out += cell;
    }
    return out;
}

// Device, configuration, interface and the two endpoints, as sysfs "descriptors" holds them.
std::string Descriptors(const WireSettings_t& wire) {
    // The IDs and each endpoint's packet size are split low byte first, so a Packet of 512 is
    // written as bytes 00 02; the endpoint addresses and attributes come from wire in array order.
    const unsigned v = kEmulatedVendor;
    const unsigned p = kEmulatedProduct;
    const unsigned size = wire.Packet;
    return Hex({0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, v & 0xFF, v >> 8, p & 0xFF, p >> 8,
                0x00, 0x01, 0x00, 0x00, 0x00, 0x01}) +
           Hex({0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32}) +
           Hex({0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00}) +
           Hex({0x07, 0x05, wire.Endpoints[0], wire.Types[0], size & 0xFF, size >> 8, 0x00}) +
           Hex({0x07, 0x05, wire.Endpoints[1], wire.Types[1], size & 0xFF, size >> 8, 0x00});
}

// Throws when the call returned false or set an error. The GError is freed before the throw, and
// "failed" is used when no error was set, as in "attach_ioctl: failed".
void Check(gboolean ok, GError* error, const char* what) {
    if (!ok || error) {
        const std::string message = std::string(what) + ": " + (error ? error->message : "failed");
        if (error) {
            g_error_free(error);
        }
        throw std::runtime_error(message);
    }
}

// The structure an ioctl's argument points to, resolved (the caller unrefs it).
UMockdevIoctlData* Argument(UMockdevIoctlClient* client, gsize size) {
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

}  // namespace

// One submitted URB, shared by pending_, its lane's queue and the worker running it. Started is
// set when a worker takes it, and Done is set once Reap may return it.
struct EmulatedProgrammer_t::Urb_t {
    UMockdevIoctlClient* Client = nullptr;
    UMockdevIoctlData* Urb = nullptr;     // a reference of ours
    UMockdevIoctlData* Buffer = nullptr;  // a reference of ours; null without a buffer
    // The URB's address in the client's memory, as given to SUBMITURB; DISCARDURB names a URB by
    // this value.
    gulong ClientAddr = 0;
    unsigned Lane = kControl;
    std::vector<std::uint8_t> Data;  // control: setup packet then data stage
    int Status = 0;
    int Actual = 0;
    bool Started = false;
    bool Done = false;
    bool Discarded = false;

    // Drops the references taken in Submit, the buffer before the URB it was resolved from.
    ~Urb_t() {
        if (Buffer) {
            umockdev_ioctl_data_unref(Buffer);
        }
        if (Urb) {
            umockdev_ioctl_data_unref(Urb);
        }
    }
};

EmulatedProgrammer_t::EmulatedProgrammer_t(UMockdevTestbed* testbed,
                                           std::unique_ptr<DeviceModel_t> model,
                                           const WireSettings_t& wire, unsigned address,
                                           unsigned port)
    : testbed_(testbed), wire_(wire), model_(std::move(model)), bound_(wire.KernelDriver) {
    // The model is reset before any worker exists, so no transfer reaches it first.
    model_->BusReset(wire_.Packet);
    char devnum[8];
    // Address 5 gives node /dev/bus/usb/001/005, and port 3 gives sysfs path
    // /sys/devices/usb1/1-3.
    std::snprintf(devnum, sizeof devnum, "%03u", address);
    node_ = std::string("/dev/bus/usb/001/") + devnum;
    sysPath_ = "/sys/devices/usb1/1-" + std::to_string(port);

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_data(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&OnIoctl), this,
                          nullptr, GConnectFlags{});
    g_signal_connect_data(handler_, "client-vanished", reinterpret_cast<GCallback>(&OnVanished),
                          this, nullptr, GConnectFlags{});
    // Each lane gets one worker, started before the node is attached; each runs Work until the
    // destructor sets stopping_.
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        workers_.emplace_back([this, lane] { Work(lane); });
    }
    GError* error = nullptr;
    Check(umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error), error,
          "attach_ioctl");
    // A 512-byte packet size reports the high-speed value "480"; any other size reports the
    // full-speed "12".
    const std::string speed = wire_.Packet == 512 ? "480" : "12";
    // A umockdev record: P is the device path, N is the node relative to /dev (substr(5) drops
    // "/dev/"), E lines are properties, A lines are attributes, each ended by an escaped newline,
    // and H holds the descriptors in hex.
    const std::string record = "P: /devices/usb1/1-" + std::to_string(port) +
                               "\nN: " + node_.substr(5) +
                               "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                               "E: BUSNUM=001\nE: DEVNUM=" +
                               devnum + "\nE: DEVNAME=" + node_ +
                               "\nA: busnum=1\\n\nA: devnum=" + std::to_string(address) +
                               "\\n\nA: bConfigurationValue=1\\n\nA: speed=" + speed +
                               "\\n\nH: descriptors=" + Descriptors(wire_) + "\n";
    Check(umockdev_testbed_add_from_string(testbed_, record.c_str(), &error), error,
          "add_from_string");
}

EmulatedProgrammer_t::~EmulatedProgrammer_t() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With unplugged_ set, every URB counts as released and new submissions get ENODEV.
        stopping_ = true;
        unplugged_ = true;
        work_.notify_all();
    }
    // A worker may be held by the device or blocked in the model: release until every
    // worker is out.
    for (auto& worker : workers_) {
        while (true) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ReleaseRunning(lock);
                // The worker is joined only once no URB in pending_, in any lane, is started and
                // unfinished. A control transfer inside the model is not interrupted, only waited
                // for.
                bool running = false;
                for (const auto& urb : pending_) {
                    running = running || (urb->Started && !urb->Done);
                }
                if (!running) {
                    break;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        worker.join();
    }
    // An error from detaching is freed and otherwise ignored.
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
    if (error) {
        g_error_free(error);
    }
    if (!removed_) {
        umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    }
    // Clearing pending_ drops the last references to unreaped URBs. The model goes last, after
    // every worker has been joined.
    pending_.clear();
    g_object_unref(handler_);
    model_.reset();
}

// Only the first disconnect, from here or from VanishAfter, removes the sysfs entry, and it does
// so after the lock is released; a repeat call does nothing.
void EmulatedProgrammer_t::Unplug() {
    bool first = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        first = Disconnect(lock);
    }
    if (first) {
        RemoveFromSysfs();
    }
}

// The caller holds the lock, which ReleaseRunning may drop briefly. Queued, unstarted URBs end
// with -ESHUTDOWN but stay in pending_, so they can still be reaped after the unplug. Returns true
// only the first time.
bool EmulatedProgrammer_t::Disconnect(std::unique_lock<std::mutex>& lock) {
    if (removed_) {
        return false;
    }
    unplugged_ = true;
    removed_ = true;
    for (auto& queue : queue_) {
        for (auto& urb : queue) {
            urb->Done = true;
            urb->Status = -ESHUTDOWN;
        }
        queue.clear();
    }
    ReleaseRunning(lock);
    reapable_.notify_all();
    return true;
}

void EmulatedProgrammer_t::RemoveFromSysfs() {
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

// The count is shared by both bulk lanes. With nth 2, the second bulk URB a worker takes, IN or
// OUT, goes unanswered until it is discarded or the device is gone. 0 holds nothing, and a hold
// fires once.
void EmulatedProgrammer_t::HoldBulkTransfer(std::uint64_t nth) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdIn_ = nth;
}

void EmulatedProgrammer_t::HoldControlTransfer(std::uint64_t nth) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdControl_ = nth;
}

// Counts URBs taken by any lane. With urbs 1, the next URB taken disconnects the device and ends
// with -ESHUTDOWN without reaching the model.
void EmulatedProgrammer_t::VanishAfter(std::uint64_t urbs) {
    std::lock_guard<std::mutex> guard(mutex_);
    vanishIn_ = urbs;
}

// The next transfer on that endpoint's lane halts it and fails with -EPIPE, as does every later
// one, until CLEAR_HALT or a reset.
void EmulatedProgrammer_t::StallNext(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    stallNext_[LaneOf(endpoint)] = true;
}

// Stays armed until a transfer of at least kStreamUrb bytes has another URB queued behind it
// within 100 ms; that first transfer is then stalled (or held, below).
void EmulatedProgrammer_t::StallWithOneBehind(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    behind_[LaneOf(endpoint)] = Behind_t::Stall;
}

void EmulatedProgrammer_t::HoldWithOneBehind(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    behind_[LaneOf(endpoint)] = Behind_t::Hold;
}

// The most URBs of that lane found in pending_ at any submission, counting ones done but not yet
// reaped.
unsigned EmulatedProgrammer_t::MostInFlight(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mostInFlight_[LaneOf(endpoint)];
}

std::string EmulatedProgrammer_t::BoundDriver() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bound_;
}

unsigned EmulatedProgrammer_t::Disconnects() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return disconnects_;
}

unsigned EmulatedProgrammer_t::Connects() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return connects_;
}

unsigned EmulatedProgrammer_t::ClearedHalts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return clearedHalts_;
}

unsigned EmulatedProgrammer_t::Overflows() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return overflows_;
}

// The requested lengths of bulk IN URBs, in submission order.
std::vector<int> EmulatedProgrammer_t::InRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return inRequests_;
}

// Counts bulk URBs that a worker has taken and not finished, held ones included.
unsigned EmulatedProgrammer_t::BusyTransfers() const {
    std::lock_guard<std::mutex> guard(mutex_);
    unsigned busy = 0;
    for (const auto& urb : pending_) {
        busy += (urb->Lane != kControl && urb->Started && !urb->Done) ? 1 : 0;
    }
    return busy;
}

gboolean EmulatedProgrammer_t::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       gpointer self) {
    // Handle completes every request itself, so umockdev always gets true.
    return static_cast<EmulatedProgrammer_t*>(self)->Handle(client) ? TRUE : FALSE;
}

void EmulatedProgrammer_t::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                      gpointer self) {
    // The process closed the device (or ended): the kernel drops its claim and its URBs.
    auto* me = static_cast<EmulatedProgrammer_t*>(self);
    std::unique_lock<std::mutex> lock(me->mutex_);
    if (me->claimer_ == client) {
        me->claimer_ = nullptr;
    }
    // Queued URBs of the client are dropped outright, and those in pending_ are marked discarded
    // so a running one is released.
    for (auto& queue : me->queue_) {
        std::erase_if(queue, [&](const auto& urb) { return urb->Client == client; });
    }
    for (auto& urb : me->pending_) {
        if (urb->Client == client) {
            urb->Discarded = true;
        }
    }
    me->ReleaseRunning(lock);
    // Only unstarted URBs leave pending_. A started one stays, so the destructor's wait still sees
    // it while its worker finishes.
    std::erase_if(me->pending_,
                  [&](const auto& urb) { return urb->Client == client && !urb->Started; });
}

bool EmulatedProgrammer_t::Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // REAP_AFTER_DISCONNECT matches Reap, which still returns finished URBs after an
            // unplug.
            UMockdevIoctlData* caps = Argument(client, sizeof(guint32));
            const guint32 value = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(caps);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
            Claim(client, false);
            return true;
        case USBDEVFS_DISCONNECT_CLAIM:  // libusb's auto-detach, and its claim after a reset
            Claim(client, true);
            return true;
        // Release succeeds even for a client that holds no claim.
        case USBDEVFS_RELEASEINTERFACE: {
            std::lock_guard<std::mutex> guard(mutex_);
            if (claimer_ == client) {
                claimer_ = nullptr;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GETDRIVER:
            GetDriver(client);
            return true;
        case USBDEVFS_IOCTL:
            DriverRequest(client);
            return true;
        case USBDEVFS_CLEAR_HALT:
            ClearHalt(client);
            return true;
        // A reset clears both halts but not a pending StallNext or the claim. A failing model
        // reset reads as the device being gone.
        case USBDEVFS_RESET: {
            bool gone = false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                gone = unplugged_;
                halted_[kIn] = halted_[kOut] = false;
            }
            if (gone || model_->BusReset(wire_.Packet) != 0) {
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            } else {
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_SUBMITURB:
            Submit(client);
            return true;
        case USBDEVFS_REAPURB:
        // Both reap forms wait only briefly, so the blocking one can also return EAGAIN.
        case USBDEVFS_REAPURBNDELAY:
            Reap(client);
            return true;
        case USBDEVFS_DISCARDURB:
            Discard(client);
            return true;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

// The interface number isn't read; one claimer_ covers the single interface. With bound_ "x", a
// plain claim gets EBUSY, while DISCONNECT_CLAIM moves "x" into detached_ and succeeds, unless
// EXCEPT_DRIVER names "x". A second client gets EBUSY until release or vanishing.
void EmulatedProgrammer_t::Claim(UMockdevIoctlClient* client, bool disconnectFirst) {
    std::string except;
    if (disconnectFirst) {
        UMockdevIoctlData* arg = Argument(client, sizeof(usbdevfs_disconnect_claim));
        const auto* dc = reinterpret_cast<const usbdevfs_disconnect_claim*>(arg->data);
        if (dc->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) {
            // strnlen stops at the field's end when the name fills it without a terminator.
            except.assign(dc->driver, strnlen(dc->driver, sizeof dc->driver));
        }
        umockdev_ioctl_data_unref(arg);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    } else if (claimer_ != nullptr && claimer_ != client) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);  // bound to usbfs for another
    } else if (!bound_.empty() && (!disconnectFirst || bound_ == except)) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
    } else {
        if (!bound_.empty()) {
            detached_ = bound_;
            bound_.clear();
            ++disconnects_;
        }
        claimer_ = client;
        umockdev_ioctl_client_complete(client, 0, 0);
    }
}

// A claim shows as "usbfs", ahead of any bound driver; with neither, the result is ENODATA. The
// name is cut to fit the client's field.
void EmulatedProgrammer_t::GetDriver(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = Argument(client, sizeof(usbdevfs_getdriver));
    auto* request = reinterpret_cast<usbdevfs_getdriver*>(arg->data);
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string name = claimer_ ? "usbfs" : bound_;
    if (name.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
    } else {
        std::snprintf(request->driver, sizeof request->driver, "%s", name.c_str());
        umockdev_ioctl_client_complete(client, 0, 0);
    }
    umockdev_ioctl_data_unref(arg);
}

// Only the wrapped DISCONNECT and CONNECT are emulated. CONNECT rebinds the last detached driver
// and returns 1. It returns 0 if no driver was ever detached, and EBUSY while the device is
// claimed or bound. detached_ is kept, so the cycle can repeat.
void EmulatedProgrammer_t::DriverRequest(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = Argument(client, sizeof(usbdevfs_ioctl));
    const int code = reinterpret_cast<const usbdevfs_ioctl*>(arg->data)->ioctl_code;
    umockdev_ioctl_data_unref(arg);
    std::lock_guard<std::mutex> guard(mutex_);
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (bound_.empty()) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return;
        }
        detached_ = bound_;
        bound_.clear();
        ++disconnects_;
        umockdev_ioctl_client_complete(client, 0, 0);
    } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (claimer_ != nullptr || !bound_.empty()) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);
            return;
        }
        if (detached_.empty()) {
            umockdev_ioctl_client_complete(client, 0, 0);  // no driver wants it
            return;
        }
        bound_ = detached_;
        ++connects_;
        umockdev_ioctl_client_complete(client, 1, 0);  // a driver was bound
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
}

// Only the two configured endpoints are known, and the 0x80 bit picks the lane. Another endpoint
// gets ENOENT, and an unplugged device gets ENODEV first.
void EmulatedProgrammer_t::ClearHalt(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = Argument(client, sizeof(unsigned int));
    unsigned int endpoint = 0;
    std::memcpy(&endpoint, arg->data, sizeof endpoint);
    umockdev_ioctl_data_unref(arg);
    unsigned lane = kLanes;
    for (unsigned i = 0; i < 2; ++i) {
        if (endpoint == wire_.Endpoints[i]) {
            lane = (wire_.Endpoints[i] & 0x80) ? kIn : kOut;
        }
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (unplugged_ || lane == kLanes) {
            umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : ENOENT);
            return;
        }
        halted_[lane] = false;
        ++clearedHalts_;
    }
    model_->ClearHalt(static_cast<std::uint8_t>(endpoint));
    umockdev_ioctl_client_complete(client, 0, 0);
}

// The submission completes at once; the transfer runs later on its lane's worker.
void EmulatedProgrammer_t::Submit(UMockdevIoctlClient* client) {
    auto urb = std::make_shared<Urb_t>();
    urb->Client = client;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The argument holds the client's pointer to its usbdevfs_urb. That value is kept for
    // DISCARDURB, then resolved to the structure and its buffer.
    urb->ClientAddr = *reinterpret_cast<const gulong*>(arg->data);
    urb->Urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->Urb->data);
    if (raw->buffer_length > 0) {
        urb->Buffer = umockdev_ioctl_data_resolve(urb->Urb, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(raw->buffer_length), nullptr);
    }
    const bool bulk = raw->type == USBDEVFS_URB_TYPE_BULK;
    // Control URBs must use endpoint 0 and hold the 8-byte setup packet; bulk URBs must use a
    // configured endpoint. Anything else gets EINVAL, and the references are dropped with urb.
    if (raw->type == USBDEVFS_URB_TYPE_CONTROL && raw->endpoint == 0 && raw->buffer_length >= 8) {
        urb->Lane = kControl;
    } else if (bulk && raw->endpoint == wire_.Endpoints[0]) {
        urb->Lane = (raw->endpoint & 0x80) ? kIn : kOut;
    } else if (bulk && raw->endpoint == wire_.Endpoints[1]) {
        urb->Lane = (raw->endpoint & 0x80) ? kIn : kOut;
    } else {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    if (urb->Buffer) {
        // For IN, Data's size is the requested length; control and OUT data reach the model from
        // here.
        urb->Data.assign(urb->Buffer->data, urb->Buffer->data + urb->Buffer->data_len);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    if (urb->Lane == kIn) {
        inRequests_.push_back(static_cast<int>(urb->Data.size()));
    }
    // A URB leaves queue_ when a worker starts it, and leaves pending_ only when it is reaped or
    // its client vanishes before it starts.
    pending_.push_back(urb);
    queue_[urb->Lane].push_back(urb);
    // With two of this lane's URBs unreaped, this one makes 3.
    const auto inFlight = static_cast<unsigned>(
        std::count_if(pending_.begin(), pending_.end(),
                      [&](const auto& other) { return other->Lane == urb->Lane; }));
    mostInFlight_[urb->Lane] = std::max(mostInFlight_[urb->Lane], inFlight);
    work_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Returns the client's first finished URB in submission order, not the first one to finish.
void EmulatedProgrammer_t::Reap(UMockdevIoctlClient* client) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if ((*it)->Client == client && (*it)->Done) {
                return it;
            }
        }
        return pending_.end();
    };
    auto it = ready();
    const bool inFlight = std::any_of(pending_.begin(), pending_.end(),
                                      [&](const auto& urb) { return urb->Client == client; });
    if (it == pending_.end() && inFlight) {
        // libusb polls the node, which is a plain file and so always ready: a short wait
        // here keeps its event loop from spinning while the model works. It stays short
        // because the preload passes a process's requests on one node one at a time: while
        // a reap waits here, the submission of the next transfer from another thread waits
        // too (a kernel never holds it up). With nothing of the connection's in flight
        // (libusb reaps until there is nothing left after every completion) the answer is
        // given at once.
        ReleaseRunning(lock);
        reapable_.wait_for(lock, 100us);
        it = ready();
    }
    if (it == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    const std::shared_ptr<Urb_t> urb = *it;
    pending_.erase(it);
    // Status and length go into the client's usbdevfs_urb. Data is copied back for control (setup
    // bytes first) and IN. Bytes past Actual keep what they held at submission.
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->Urb->data);
    raw->status = urb->Status;
    raw->actual_length = urb->Actual;
    if (urb->Buffer && urb->Lane != kOut) {
        std::memcpy(urb->Buffer->data, urb->Data.data(), urb->Data.size());
    }
    // The reap argument is where the client wants a pointer; it is set to the client's own
    // usbdevfs_urb.
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                             0, sizeof(gpointer), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->Urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    umockdev_ioctl_data_unref(pointer);
}

// A queued URB ends at once with -ENOENT. A running one is only marked: its worker is released,
// and Work sets -ENOENT, keeping any data already moved. A finished or unknown URB gets EINVAL.
void EmulatedProgrammer_t::Discard(UMockdevIoctlClient* client) {
    const gulong address =
        *reinterpret_cast<const gulong*>(umockdev_ioctl_client_get_arg(client)->data);
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& urb : pending_) {
        if (urb->Client != client || urb->ClientAddr != address || urb->Done) {
            continue;
        }
        urb->Discarded = true;
        if (!urb->Started) {
            std::erase(queue_[urb->Lane], urb);
            urb->Done = true;
            urb->Status = -ENOENT;
            urb->Actual = 0;
        }
        ReleaseRunning(lock);
        reapable_.notify_all();
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // already done, or never submitted
}

// The caller holds the lock, which may be dropped and retaken here, so pending_ can change across
// the call. For each bulk pipe (0 is IN, 1 is OUT) with a started, unfinished URB that is
// discarded or whose device is gone, the model is told to interrupt; control transfers are not
// interrupted.
void EmulatedProgrammer_t::ReleaseRunning(std::unique_lock<std::mutex>& lock) {
    released_.notify_all();
    bool pipes[2] = {false, false};
    for (const auto& urb : pending_) {
        if (urb->Started && !urb->Done && (urb->Discarded || unplugged_) && urb->Lane != kControl) {
            pipes[urb->Lane == kIn ? 0 : 1] = true;
        }
    }
    if (!pipes[0] && !pipes[1]) {
        return;
    }
    // The model is told without our lock: a worker may be inside the model.
    lock.unlock();
    for (unsigned pipe = 0; pipe < 2; ++pipe) {
        if (pipes[pipe]) {
            model_->Interrupt(pipe);
        }
    }
    lock.lock();
}

// Read with the lock held.
bool EmulatedProgrammer_t::Released(const Urb_t& urb) const {
    return urb.Discarded || unplugged_;
}

// Takes the lane's URBs one at a time, holding the lock except around model calls. It returns only
// when its queue is empty, so URBs still queued at destruction run first, with unplugged_ set.
void EmulatedProgrammer_t::Work(unsigned lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        work_.wait(lock, [&] { return stopping_ || !queue_[lane].empty(); });
        if (queue_[lane].empty()) {
            return;
        }
        const std::shared_ptr<Urb_t> urb = queue_[lane].front();
        queue_[lane].pop_front();
        urb->Started = true;
        bool holdNow = false;
        if (behind_[lane] != Behind_t::None && urb->Data.size() >= kStreamUrb) {
            // A stream's transfer: the host that keeps two on the wire sends the next one
            // while this one waits; the halt or the hold comes with that one behind it.
            work_.wait_for(lock, 100ms, [&] { return !queue_[lane].empty(); });
            // If nothing arrives within 100 ms, behind_ stays armed for a later transfer. An armed
            // stall lands on this URB through stallNext_, which RunIn or RunOut reads.
            if (!queue_[lane].empty()) {
                stallNext_[lane] = stallNext_[lane] || behind_[lane] == Behind_t::Stall;
                holdNow = behind_[lane] == Behind_t::Hold;
                behind_[lane] = Behind_t::None;
            }
        }
        if (vanishIn_ != 0 && --vanishIn_ == 0) {
            // Gone from the bus by itself: this URB ends like every other in flight.
            const bool first = Disconnect(lock);
            urb->Status = -ESHUTDOWN;
            urb->Done = true;
            reapable_.notify_all();
            if (first) {
                lock.unlock();
                RemoveFromSysfs();
                lock.lock();
            }
            continue;
        }
        // Both bulk lanes share holdIn_. A count that reaches 0 stays there.
        std::uint64_t& hold = lane == kControl ? holdControl_ : holdIn_;
        const bool held = (hold != 0 && --hold == 0) || holdNow;
        // Each answered URB triggers TransferBegins outside the lock before it runs; held URBs
        // skip it.
        if (!held) {
            lock.unlock();
            model_->TransferBegins();
            lock.lock();
        }
        if (held) {
            // Never answered: in flight until it is discarded or the device is pulled out.
            released_.wait(lock, [&] { return Released(*urb); });
        } else if (lane == kControl) {
            // RunControl touches only the URB and the model, so it runs without the lock.
            lock.unlock();
            RunControl(*urb);
            lock.lock();
        } else if (lane == kIn) {
            RunIn(lock, *urb);
        } else {
            RunOut(lock, *urb);
        }
        // Unlike Disconnect, this leaves queued URBs and the sysfs entry in place, and Unplug may
        // still remove them.
        if (urb->Status == -ESHUTDOWN) {
            unplugged_ = true;  // the model's programmer is gone
        }
        // Being gone wins over a discard: even a completed transfer reads -ESHUTDOWN once the
        // device is unplugged. Actual keeps what was moved.
        if (unplugged_) {
            urb->Status = -ESHUTDOWN;
        } else if (urb->Discarded) {
            urb->Status = -ENOENT;
        }
        urb->Done = true;
        reapable_.notify_all();
    }
}

// Setup fields are little-endian: wValue is bytes 2–3, wIndex 4–5 and wLength 6–7. An 8-byte
// buffer with wLength 4 fails with -EINVAL, since the data stage must fit after the setup packet.
void EmulatedProgrammer_t::RunControl(Urb_t& urb) {
    const std::uint8_t* setup = urb.Data.data();
    const std::uint8_t requestType = setup[0];
    const std::uint16_t length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
    if (std::size_t{length} + 8 > urb.Data.size()) {
        urb.Status = -EINVAL;
        return;
    }
    // Bits 5–6 of the request type hold the type; 0x40 is vendor.
    if ((requestType & 0x60) != 0x40) {
        urb.Status = -EPIPE;  // only vendor requests come this way
        return;
    }
    // The data stage is handed over in place, so an IN answer lands in Data for Reap to copy back.
    const int r = model_->Vendor(
        requestType, setup[1], static_cast<std::uint16_t>(setup[2] | (setup[3] << 8)),
        static_cast<std::uint16_t>(setup[4] | (setup[5] << 8)), urb.Data.data() + 8, length);
    urb.Actual = 0;
    if (r == DeviceModel_t::kGone) {
        urb.Status = -ESHUTDOWN;
    } else if (r < 0) {
        urb.Status = -EPIPE;  // a STALL in the data or status stage
    } else {
        urb.Status = 0;
        // Actual excludes the setup packet. For IN with wLength 64, r 10 gives 10 and r 100 gives
        // 64; OUT reports all of wLength.
        urb.Actual = (requestType & 0x80) ? std::min<int>(r, length) : length;
    }
}

// Fills Data packet by packet until it is full or a short packet, a stall, the model's departure
// or a release ends it.
void EmulatedProgrammer_t::RunIn(std::unique_lock<std::mutex>& lock, Urb_t& urb) {
    const int length = static_cast<int>(urb.Data.size());
    urb.Actual = 0;
    // A pending StallNext becomes a halt, and while halted, every transfer fails at once with
    // Actual 0.
    if (stallNext_[kIn]) {
        stallNext_[kIn] = false;
        halted_[kIn] = true;
    }
    if (halted_[kIn]) {
        urb.Status = -EPIPE;
        return;
    }
    std::vector<std::uint8_t> packet(wire_.Packet);
    int filled = 0;
    urb.Status = 0;
    while (filled < length && !Released(urb)) {
        lock.unlock();
        const int r = model_->TakeIn(packet.data());
        lock.lock();
        // Waits up to 1 ms, less if ReleaseRunning wakes it, and then asks again unless the URB is
        // released.
        if (r == DeviceModel_t::kNotYet) {
            released_.wait_for(lock, 1ms);
            continue;
        }
        if (r == DeviceModel_t::kGone) {
            urb.Status = -ESHUTDOWN;
            break;
        }
        if (r == DeviceModel_t::kStall) {
            halted_[kIn] = true;
            urb.Status = -EPIPE;
            break;
        }
        // With 512-byte packets and a 1000-byte buffer, the first packet fills 512 bytes; a second
        // full packet overruns the remaining 488, which are filled, and the URB ends with
        // -EOVERFLOW and Actual 1000.
        const int room = length - filled;
        if (r > room) {
            // Babble: the packet does not fit. The host controller fills the buffer and the
            // kernel ends the URB with an overflow.
            std::memcpy(urb.Data.data() + filled, packet.data(), static_cast<std::size_t>(room));
            filled = length;
            urb.Status = -EOVERFLOW;
            ++overflows_;
            break;
        }
        std::memcpy(urb.Data.data() + filled, packet.data(), static_cast<std::size_t>(r));
        filled += r;
        // A zero-length packet counts as short, and a transfer that is an exact multiple of the
        // packet size ends once full.
        if (r < wire_.Packet) {
            break;  // a short packet ends the transfer
        }
    }
    urb.Actual = filled;
}

// Sends 1100 bytes with 512-byte packets as 512, 512 and 76, and Actual counts only accepted
// chunks. An empty URB sends one zero-length packet; a multiple of the packet size gets no
// trailing one.
void EmulatedProgrammer_t::RunOut(std::unique_lock<std::mutex>& lock, Urb_t& urb) {
    const int length = static_cast<int>(urb.Data.size());
    urb.Actual = 0;
    if (stallNext_[kOut]) {
        stallNext_[kOut] = false;
        halted_[kOut] = true;
    }
    if (halted_[kOut]) {
        urb.Status = -EPIPE;
        return;
    }
    urb.Status = 0;
    int sent = 0;
    do {
        const int n = std::min<int>(wire_.Packet, length - sent);
        int r = DeviceModel_t::kNotYet;
        // If the URB is released before any try, r stays kNotYet, which ends the transfer below.
        while (!Released(urb)) {
            lock.unlock();
            r = model_->GiveOut(urb.Data.data() + sent, static_cast<std::uint16_t>(n));
            lock.lock();
            if (r != DeviceModel_t::kNotYet) {
                break;
            }
            released_.wait_for(lock, 1ms);
        }
        if (r == DeviceModel_t::kGone) {
            urb.Status = -ESHUTDOWN;
            break;
        }
        if (r == DeviceModel_t::kStall) {
            halted_[kOut] = true;
            urb.Status = -EPIPE;
            break;
        }
        // Any other non-zero result, kNotYet after a release included, ends the transfer with the
        // chunks sent so far.
        if (r != 0) {
            break;  // released
        }
        sent += n;
    } while (sent < length);
    urb.Actual = sent;
}

}  // namespace usbtest
