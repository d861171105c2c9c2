#pragma once
// One open programmer and the driver requests on it. Every request is followed by a test of
// the cancel event: a signalled event turns the request's outcome, whatever it was, into
// glo::Terminate_t, so a transfer released from another thread (AbortPipes on a second
// device object) ends the worker as a cancellation.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "glo/NonCopyable.h"

namespace thr {
class Event_t;
}

namespace usb {

class Driver_t;
class DriverHandle_t;
class TransferQueue_t;

// Input of a vendor request, sent as 10 bytes (little-endian).
struct ControlBlock_t {
    static constexpr std::uint8_t kToDevice = 0;
    static constexpr std::uint8_t kFromDevice = 1;
    static constexpr std::uint8_t kVendor = 2;
    static constexpr std::uint8_t kRecipientDevice = 0;
    static constexpr std::size_t kSize = 10;

    std::uint8_t Direction = kToDevice;         // offset 0
    std::uint8_t RequestType = kVendor;         // offset 1
    std::uint8_t Recipient = kRecipientDevice;  // offset 2
    std::uint8_t ReservedBits = 0;              // offset 3
    std::uint8_t Request = 0;                   // offset 4
    std::uint8_t Padding = 0;                   // offset 5, not interpreted
    std::uint16_t Value = 0;                    // offset 6
    std::uint16_t Index = 0;                    // offset 8

    std::array<std::uint8_t, kSize> Serialize() const;
    static ControlBlock_t Parse(const std::uint8_t* bytes);
};

// Device names: this prefix followed by 0 to 31 in decimal without leading zeros.
inline constexpr char kDeviceNamePrefix[] = "\\\\.\\vlmr1200-";
inline constexpr unsigned kMaxProgrammers = 32;

class EzUsbDevice_t : private glo::NonCopyable_t {
public:
    // Opens the programmer through driver; raises usb::EzUsbDeviceError_t when it cannot be
    // opened. cancelEvent is not owned and must outlive the device object; the driver is
    // only used here.
    EzUsbDevice_t(Driver_t& driver, const thr::Event_t& cancelEvent, const std::string& deviceName);
    virtual ~EzUsbDevice_t();

    const std::string& DeviceName() const noexcept { return deviceName_; }

    void BulkRead(std::uint32_t pipe, void* buffer, std::uint32_t length, std::uint32_t& count);
    void BulkWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length,
                   std::uint32_t& count);
    // The data stage goes to or comes from buffer, as the control block's direction says.
    void VendorRequest(const ControlBlock_t& control, void* buffer, std::uint32_t length);
    // Queued bulk transfers (usb/device/TransferQueue.h): handed to the programmer's transfer
    // thread and carried out after those queued before them, while the caller goes on.
    // cardAddress is the card byte address the transfer carries, named in its failure report.
    // The buffer must stay valid until the transfer is completed or dropped.
    void QueueBulkRead(std::uint32_t pipe, void* buffer, std::uint32_t length,
                       std::uint64_t cardAddress);
    void QueueBulkWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length,
                        std::uint64_t cardAddress);
    // Waits for the oldest queued transfer and returns the bytes it moved. Raises as BulkRead
    // does (glo::Terminate_t once the cancel event is set), the report naming the transfer's
    // card address; the transfers queued behind a failed one fail with it.
    std::uint32_t CompleteQueued();
    // Forgets the queued transfers: those not started are never carried out, the one the
    // driver has is waited for. Their buffers are free again when it returns.
    void DropQueued() noexcept;

    // Aborts pipe 0, then pipe 1.
    void AbortPipes();
    void ResetDevice();

private:
    // The cancellation discipline after a request: Terminate_t when the cancel event is set,
    // else EzUsbDeviceError_t (with the code taken right after the request and the report)
    // when the request failed.
    void Finish(bool succeeded, std::uint32_t code, const std::string* report = nullptr);
    // The same with the backend's words on the failure given (taken on the thread that
    // failed, for queued transfers).
    void Finish(bool succeeded, std::uint32_t code, const std::string* report,
                const std::string& detail);
    std::string FailureReport(const ControlBlock_t& control, const void* buffer,
                              std::uint32_t length) const;

    void Queue(std::uint32_t code, std::uint32_t pipe, void* buffer, std::uint32_t length,
               std::uint64_t cardAddress);

    const thr::Event_t& cancelEvent_;
    std::unique_ptr<DriverHandle_t> handle_;
    std::string deviceName_;
    // Made at the first queued transfer; declared after the handle, so it ends first.
    std::unique_ptr<TransferQueue_t> queue_;
};

// The hexadecimal dump of a failure report: 16 bytes a row, each row
// "oooo: " + "xx " per byte + two blanks + line feed; a short row padded with three blanks
// per missing byte.
std::string HexDump(const void* data, std::uint32_t length);

}  // namespace usb
