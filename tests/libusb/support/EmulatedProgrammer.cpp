#include "EmulatedProgrammer.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "usb/device/Driver.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/sim/Board.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usbtest {

namespace {

constexpr std::uint8_t kEndpointIn = 0x81;   // pipe 0
constexpr std::uint8_t kEndpointOut = 0x02;  // pipe 1

std::string Hex(std::initializer_list<unsigned> bytes) {
    std::string out;
    char cell[4];
    for (unsigned b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b & 0xFFu);
        out += cell;
    }
    return out;
}

// Device, configuration, interface and the two bulk endpoints, as sysfs "descriptors" holds
// them.
std::string Descriptors() {
    const unsigned v = kEmulatedVendor;
    const unsigned p = kEmulatedProduct;
    return Hex({0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, v & 0xFF, v >> 8, p & 0xFF, p >> 8,
                0x00, 0x01, 0x00, 0x00, 0x00, 0x01}) +
           Hex({0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32}) +
           Hex({0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00}) +
           Hex({0x07, 0x05, kEndpointIn, 0x02, 0x00, 0x02, 0x00}) +
           Hex({0x07, 0x05, kEndpointOut, 0x02, 0x00, 0x02, 0x00});
}

void Check(gboolean ok, GError* error, const char* what) {
    if (!ok || error) {
        const std::string message = std::string(what) + ": " + (error ? error->message : "failed");
        if (error) {
            g_error_free(error);
        }
        throw std::runtime_error(message);
    }
}

}  // namespace

struct EmulatedProgrammer_t::Urb_t {
    UMockdevIoctlClient* Client = nullptr;
    UMockdevIoctlData* Urb = nullptr;     // a reference of ours
    UMockdevIoctlData* Buffer = nullptr;  // a reference of ours; null without a buffer
    gulong ClientAddr = 0;
    unsigned Lane = kControl;
    std::vector<std::uint8_t> Data;  // control: setup packet then data stage
    int Status = 0;
    int Actual = 0;
    bool Started = false;
    bool Done = false;
    bool Discarded = false;

    ~Urb_t() {
        if (Buffer) {
            umockdev_ioctl_data_unref(Buffer);
        }
        if (Urb) {
            umockdev_ioctl_data_unref(Urb);
        }
    }
};

EmulatedProgrammer_t::EmulatedProgrammer_t(UMockdevTestbed* testbed, const usb::sim::Bench_t& bench,
                                           unsigned number, unsigned address, unsigned port)
    : testbed_(testbed) {
    model_ = std::make_shared<usb::sim::Board_t>(bench, number);
    std::string detail;
    if (!model_->Acquire(detail)) {
        throw std::runtime_error("the simulated programmer cannot be taken: " + detail);
    }
    char devnum[8];
    std::snprintf(devnum, sizeof devnum, "%03u", address);
    node_ = std::string("/dev/bus/usb/001/") + devnum;
    sysPath_ = "/sys/devices/usb1/1-" + std::to_string(port);

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_data(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&OnIoctl), this,
                          nullptr, GConnectFlags{});
    g_signal_connect_data(handler_, "client-vanished", reinterpret_cast<GCallback>(&OnVanished),
                          this, nullptr, GConnectFlags{});
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        workers_.emplace_back([this, lane] { Work(lane); });
    }
    GError* error = nullptr;
    Check(umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error), error,
          "attach_ioctl");
    const std::string record = "P: /devices/usb1/1-" + std::to_string(port) +
                               "\nN: " + node_.substr(5) +
                               "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                               "E: BUSNUM=001\nE: DEVNUM=" +
                               devnum + "\nE: DEVNAME=" + node_ +
                               "\nA: busnum=1\\n\nA: devnum=" + std::to_string(address) +
                               "\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n"
                               "H: descriptors=" +
                               Descriptors() + "\n";
    Check(umockdev_testbed_add_from_string(testbed_, record.c_str(), &error), error,
          "add_from_string");
}

EmulatedProgrammer_t::~EmulatedProgrammer_t() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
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
                bool running = false;
                for (const auto& urb : pending_) {
                    running = running || (urb->Started && !urb->Done);
                }
                if (!running) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker.join();
    }
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
    if (error) {
        g_error_free(error);
    }
    if (!removed_) {
        umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    }
    pending_.clear();
    g_object_unref(handler_);
    model_->Release();
}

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

void EmulatedProgrammer_t::HoldBulkTransfer(std::uint64_t nth) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdIn_ = nth;
}

void EmulatedProgrammer_t::VanishAfter(std::uint64_t urbs) {
    std::lock_guard<std::mutex> guard(mutex_);
    vanishIn_ = urbs;
}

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
    for (auto& queue : me->queue_) {
        std::erase_if(queue, [&](const auto& urb) { return urb->Client == client; });
    }
    for (auto& urb : me->pending_) {
        if (urb->Client == client) {
            urb->Discarded = true;
        }
    }
    me->ReleaseRunning(lock);
    std::erase_if(me->pending_,
                  [&](const auto& urb) { return urb->Client == client && !urb->Started; });
}

bool EmulatedProgrammer_t::Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(
                umockdev_ioctl_client_get_arg(client), 0, sizeof(guint32), nullptr);
            const guint32 value = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(caps);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {  // libusb claims this way again after a reset
            std::lock_guard<std::mutex> guard(mutex_);
            if (unplugged_) {
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            } else if (claimer_ != nullptr && claimer_ != client) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
            } else {
                claimer_ = client;
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            std::lock_guard<std::mutex> guard(mutex_);
            if (claimer_ == client) {
                claimer_ = nullptr;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_RESET: {
            bool gone = false;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                gone = unplugged_;
            }
            std::uint32_t returned = 0;
            if (gone ||
                !model_->Control(usb::kIoctlResetDevice, nullptr, 0, nullptr, 0, returned)) {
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

void EmulatedProgrammer_t::Submit(UMockdevIoctlClient* client) {
    auto urb = std::make_shared<Urb_t>();
    urb->Client = client;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    urb->ClientAddr = *reinterpret_cast<const gulong*>(arg->data);
    urb->Urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->Urb->data);
    if (raw->buffer_length > 0) {
        urb->Buffer = umockdev_ioctl_data_resolve(urb->Urb, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(raw->buffer_length), nullptr);
    }
    if (raw->type == USBDEVFS_URB_TYPE_CONTROL && raw->endpoint == 0 && raw->buffer_length >= 8) {
        urb->Lane = kControl;
    } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == kEndpointIn) {
        urb->Lane = kIn;
    } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == kEndpointOut) {
        urb->Lane = kOut;
    } else {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    if (urb->Buffer) {
        urb->Data.assign(urb->Buffer->data, urb->Buffer->data + urb->Buffer->data_len);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    pending_.push_back(urb);
    queue_[urb->Lane].push_back(urb);
    work_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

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
    if (it == pending_.end()) {
        // libusb polls the node, which is a plain file and so always ready: a short wait
        // here keeps its event loop from spinning while the model works.
        ReleaseRunning(lock);
        reapable_.wait_for(lock, std::chrono::milliseconds(1));
        it = ready();
    }
    if (it == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    const std::shared_ptr<Urb_t> urb = *it;
    pending_.erase(it);
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->Urb->data);
    raw->status = urb->Status;
    raw->actual_length = urb->Actual;
    if (urb->Buffer && urb->Lane != kOut) {
        std::memcpy(urb->Buffer->data, urb->Data.data(), urb->Data.size());
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                             0, sizeof(gpointer), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->Urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    umockdev_ioctl_data_unref(pointer);
}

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

void EmulatedProgrammer_t::ReleaseRunning(std::unique_lock<std::mutex>& lock) {
    released_.notify_all();
    bool pipes[2] = {false, false};
    for (const auto& urb : pending_) {
        if (urb->Started && !urb->Done && (urb->Discarded || unplugged_) && urb->Lane != kControl) {
            pipes[urb->Lane == kIn ? usb::kPipeIn : usb::kPipeOut] = true;
        }
    }
    if (!pipes[0] && !pipes[1]) {
        return;
    }
    // The model's lock is taken without ours: a worker holds the model while it works.
    lock.unlock();
    for (std::uint32_t pipe : {usb::kPipeIn, usb::kPipeOut}) {
        if (pipes[pipe]) {
            std::uint32_t returned = 0;
            model_->Control(usb::kIoctlAbortPipe, &pipe, sizeof pipe, nullptr, 0, returned);
        }
    }
    lock.lock();
}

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
        if (lane != kControl && holdIn_ != 0 && --holdIn_ == 0) {
            // Never answered: in flight until it is discarded or the device is pulled out.
            released_.wait(lock, [&] { return urb->Discarded || unplugged_; });
        } else {
            lock.unlock();
            Run(*urb);
            lock.lock();
        }
        if (urb->Status == -ESHUTDOWN) {
            unplugged_ = true;  // the model's programmer is gone
        }
        if (unplugged_) {
            urb->Status = -ESHUTDOWN;
        } else if (urb->Discarded) {
            urb->Status = -ENOENT;
        }
        urb->Done = true;
        reapable_.notify_all();
    }
}

void EmulatedProgrammer_t::Run(Urb_t& urb) {
    std::uint32_t returned = 0;
    bool ok = false;
    if (urb.Lane == kControl) {
        const std::uint8_t* setup = urb.Data.data();
        usb::ControlBlock_t control;
        control.Direction = (setup[0] & 0x80) ? 1 : 0;
        control.RequestType = static_cast<std::uint8_t>((setup[0] >> 5) & 3);
        control.Recipient = static_cast<std::uint8_t>(setup[0] & 0x1F);
        control.Request = setup[1];
        control.Value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
        control.Index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
        const std::uint32_t length = static_cast<std::uint32_t>(setup[6] | (setup[7] << 8));
        if (length + 8 > urb.Data.size()) {
            urb.Status = -EINVAL;
            return;
        }
        const auto block = control.Serialize();
        ok = model_->Control(usb::kIoctlVendorRequest, block.data(),
                             static_cast<std::uint32_t>(block.size()),
                             length ? urb.Data.data() + 8 : nullptr, length, returned);
        returned = length;
    } else {
        const std::uint32_t pipe = urb.Lane == kIn ? usb::kPipeIn : usb::kPipeOut;
        ok = model_->Control(urb.Lane == kIn ? usb::kIoctlBulkRead : usb::kIoctlBulkWrite, &pipe,
                             sizeof pipe, urb.Data.data(),
                             static_cast<std::uint32_t>(urb.Data.size()), returned);
    }
    if (ok) {
        urb.Status = 0;
        urb.Actual = static_cast<int>(returned);
        return;
    }
    urb.Actual = 0;
    switch (win::GetLastError()) {
        case win::kErrorOperationAborted:
            urb.Status = -ENOENT;
            break;
        case win::kErrorFileNotFound:
            urb.Status = -ESHUTDOWN;
            break;
        default:
            urb.Status = -EPIPE;  // the firmware stalls what it refuses
            break;
    }
}

}  // namespace usbtest
