/*
 * Stands in for a bare board under umockdev. It registers a USB device node and a sysfs record
 * with minimal descriptors, then answers libusb's usbdevfs ioctls itself. Only vendor control
 * writes with request 0xA0 are understood: they fill a 64 KiB RAM image, and a one-byte write to
 * kCpucs tracks a hold bit. Each submitted URB finishes at once and waits in done_ until its own
 * client reaps it. When the hold bit drops after being set, the onRun callback starts on a thread,
 * at most once per board. Interface claims are refused with EBUSY, as if a kernel driver held the
 * device.
 */
#include "EmulatedBareBoard.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbtest {

namespace {

constexpr std::uint16_t kCpucs = 0xE600;

// Each value's low byte becomes two lowercase hex digits: {0x12, 0x1FF} gives "12ff". cell holds
// two digits plus the terminator.
std::string Hex(std::initializer_list<unsigned> bytes) {
    std::string out;
    char cell[4];
    for (unsigned b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b & 0xFFu);
        out += cell;
    }
    return out;
}

// A device with one configuration and one interface without endpoints.
std::string Descriptors(unsigned v, unsigned p) {
    // These are the standard 18-byte device, 9-byte configuration and 9-byte interface
    // descriptors; the configuration's total length, 0x12, covers itself and the interface. Vendor
    // and product go low byte first, so 0x1234 becomes "3412".
    return Hex({0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40, v & 0xFF, v >> 8, p & 0xFF, p >> 8,
                0x01, 0xA0, 0x00, 0x00, 0x00, 0x01}) +
           Hex({0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32}) +
           Hex({0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00});
}

}  // namespace

// Every RAM cell starts at -1, meaning not written; Written later reports only cells that are 0 or
// above.
EmulatedBareBoard_t::EmulatedBareBoard_t(UMockdevTestbed* testbed, unsigned address, unsigned port,
                                         std::uint16_t vendor, std::uint16_t product)
    : testbed_(testbed), ram_(0x10000, -1) {
    char devnum[8];
    // Address 5 becomes "005", so node_ is /dev/bus/usb/001/005.
    std::snprintf(devnum, sizeof devnum, "%03u", address);
    node_ = std::string("/dev/bus/usb/001/") + devnum;
    sysPath_ = "/sys/devices/usb1/1-" + std::to_string(port);
    // The ioctl handler is attached before the device record is added, so no ioctl on the node
    // arrives unanswered.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_data(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&OnIoctl), this,
                          nullptr, GConnectFlags{});
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error)) {
        throw std::runtime_error(std::string("attach_ioctl: ") + (error ? error->message : ""));
    }
    // node_.substr(5) drops the leading "/dev/". Attribute values carry an escaped newline, and
    // the descriptors go in as one hex string.
    const std::string record =
        "P: /devices/usb1/1-" + std::to_string(port) + "\nN: " + node_.substr(5) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" +
        devnum + "\nE: DEVNAME=" + node_ +
        "\nA: busnum=1\\n\nA: devnum=" + std::to_string(address) +
        "\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n" +
        "H: descriptors=" + Descriptors(vendor, product) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        throw std::runtime_error(std::string("add_from_string: ") + (error ? error->message : ""));
    }
}

EmulatedBareBoard_t::~EmulatedBareBoard_t() {
    // Joins the runner first, so the onRun callback has finished before the device and its handler
    // go away.
    if (runner_.joinable()) {
        runner_.join();
    }
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
    if (error) {
        g_error_free(error);
    }
    // Unplug does nothing if the device was already unplugged.
    Unplug();
    // Unreaped URBs still hold a reference from Submit.
    for (auto& urb : done_) {
        umockdev_ioctl_data_unref(urb.Urb);
    }
    g_object_unref(handler_);
}

void EmulatedBareBoard_t::OnRun(std::function<void()> onRun) {
    std::lock_guard<std::mutex> guard(mutex_);
    onRun_ = std::move(onRun);
}

void EmulatedBareBoard_t::Unplug() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The flag is set once under the lock; the uevent and removal then run outside it. After
        // this, submits fail with ENODEV and reaps with nothing queued report ENODEV.
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
    }
    // Listeners (libusb's hot-plug monitor) learn of it as they would from the kernel.
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> EmulatedBareBoard_t::Written() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> written;
    // Pairs come out in address order, one for each written cell.
    for (std::size_t a = 0; a < ram_.size(); ++a) {
        if (ram_[a] >= 0) {
            written.emplace_back(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(ram_[a]));
        }
    }
    return written;
}

std::vector<std::uint8_t> EmulatedBareBoard_t::CpucsWrites() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return cpucs_;
}

unsigned EmulatedBareBoard_t::WritesWhileRunning() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return writesWhileRunning_;
}

unsigned EmulatedBareBoard_t::Requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

unsigned EmulatedBareBoard_t::Claims() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return claims_;
}

gboolean EmulatedBareBoard_t::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                      gpointer self) {
    return static_cast<EmulatedBareBoard_t*>(self)->Handle(client) ? TRUE : FALSE;
}

// Every request is answered here and returns true, so no ioctl on the node falls through to
// umockdev's default handling.
bool EmulatedBareBoard_t::Handle(UMockdevIoctlClient* client) {
    switch (umockdev_ioctl_client_get_request(client)) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(
                umockdev_ioctl_client_get_arg(client), 0, sizeof(guint32), nullptr);
            const guint32 value =
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            // Reports no packet-size limit, and that reaping still works after a disconnect.
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_client_complete(client, 0, 0);
            umockdev_ioctl_data_unref(caps);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_IOCTL: {  // a kernel driver is bound and stays
            std::lock_guard<std::mutex> guard(mutex_);
            // Each refusal is counted, so a test can check that the host tried to claim the
            // interface.
            ++claims_;
            umockdev_ioctl_client_complete(client, -1, EBUSY);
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
            // Nothing is ever pending, because Submit completes every URB at once.
            umockdev_ioctl_client_complete(client, -1, EINVAL);  // every URB is done at once
            return true;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

void EmulatedBareBoard_t::Submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Only control URBs on endpoint 0 with at least a full 8-byte setup packet are accepted;
    // anything else fails the ioctl with EINVAL.
    if (raw->type != USBDEVFS_URB_TYPE_CONTROL || raw->endpoint != 0 || raw->buffer_length < 8) {
        umockdev_ioctl_data_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(raw->buffer_length), nullptr);
    const std::vector<std::uint8_t> data(buffer->data, buffer->data + buffer->data_len);
    umockdev_ioctl_data_unref(buffer);
    // wValue (bytes 2–3) is the RAM address and wLength (bytes 6–7) the data length, both
    // little-endian.
    const std::uint16_t value = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
    const std::size_t length = static_cast<std::size_t>(data[6] | (data[7] << 8));
    bool run = false;
    Urb_t urb{urbData, client, 0, 0};
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Counted even when the device is gone.
        ++requests_;
        if (unplugged_) {
            umockdev_ioctl_data_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        // Any other control request, or a length longer than the buffer, still completes the ioctl
        // but reaps with -EPIPE, which libusb treats as a stall.
        if (data[0] != 0x40 || data[1] != 0xA0 || length + 8 > data.size()) {
            urb.Status = -EPIPE;  // only the RAM write is understood
        } else if (value == kCpucs && length == 1) {
            cpucs_.push_back(data[8]);
            // The runner starts only on a write that clears bit 0 while the board is held. For
            // example, writing 1 then 0 starts it on the second write, and writing 0 twice never
            // does.
            run = held_ && (data[8] & 1) == 0;
            held_ = (data[8] & 1) != 0;
            urb.Actual = 1;
        } else {
            // Bytes past 0xFFFF are dropped: address 0xFFFE with length 4 stores two bytes, but
            // Actual still reports 4.
            for (std::size_t i = 0; i < length && value + i < ram_.size(); ++i) {
                ram_[value + i] = data[8 + i];
            }
            // Counts RAM writes made while the hold bit is clear.
            writesWhileRunning_ += held_ ? 0 : 1;
            urb.Actual = static_cast<int>(length);
        }
        // Queued before the ioctl completes, so a reap that follows the submit finds it.
        done_.push_back(urb);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    if (run) {
        std::function<void()> onRun;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            onRun = onRun_;
        }
        // runner_ is joined only in the destructor, so after the first start it stays joinable and
        // later run transitions start nothing.
        if (onRun && !runner_.joinable()) {
            runner_ = std::thread(onRun);
        }
    }
}

void EmulatedBareBoard_t::Reap(UMockdevIoctlClient* client) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Reaps the oldest finished URB of the same client, so URBs come back in submission order.
    for (auto it = done_.begin(); it != done_.end(); ++it) {
        if (it->Client != client) {
            continue;
        }
        const Urb_t urb = *it;
        done_.erase(it);
        // The lock is released once the entry leaves done_; what follows touches only this URB.
        lock.unlock();
        auto* raw = reinterpret_cast<usbdevfs_urb*>(urb.Urb->data);
        raw->status = urb.Status;
        raw->actual_length = urb.Actual;
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(gpointer), nullptr);
        // The reap's argument receives the URB's own pointer, which is how usbdevfs tells the
        // caller which URB finished.
        umockdev_ioctl_data_set_ptr(pointer, 0, urb.Urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        umockdev_ioctl_data_unref(pointer);
        umockdev_ioctl_data_unref(urb.Urb);
        return;
    }
    // With nothing queued, both blocking and non-blocking reaps return at once with EAGAIN, or
    // with ENODEV once the device is unplugged.
    umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
}

}  // namespace usbtest
