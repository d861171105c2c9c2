/*
 * Wraps one open programmer handle and turns each driver request (bulk reads and writes, vendor
 * requests, pipe aborts, reset) into a call on that handle followed by Finish, which tests the
 * cancel event before it looks at the outcome. Queued bulk transfers go through a TransferQueue_t
 * made on the first Queue call and are collected one at a time by CompleteQueued. Failure text is
 * built from a report (control block fields and hex dump, or card address) followed by the
 * handle's failure detail.
 */
#include "usb/device/EzUsbDevice.h"

#include <cstdio>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "usb/device/Driver.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/TransferQueue.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb {

// The six byte fields fill offsets 0 to 5 in order, then Value and Index go little-endian at 6 and
// 8; for example Value 0x1234 becomes bytes 34 12 at offsets 6 and 7.
std::array<std::uint8_t, ControlBlock_t::kSize> ControlBlock_t::Serialize() const {
    std::array<std::uint8_t, kSize> bytes = {Direction,    RequestType, Recipient,
                                             ReservedBits, Request,     Padding};
    bin::StoreLE<std::uint16_t>(bytes.data() + 6, Value);
    bin::StoreLE<std::uint16_t>(bytes.data() + 8, Index);
    return bytes;
}

// The inverse of Serialize; it reads exactly kSize bytes, so the caller must supply at least 10.
ControlBlock_t ControlBlock_t::Parse(const std::uint8_t* bytes) {
    ControlBlock_t c;
    c.Direction = bytes[0];
    c.RequestType = bytes[1];
    c.Recipient = bytes[2];
    c.ReservedBits = bytes[3];
    c.Request = bytes[4];
    c.Padding = bytes[5];
    c.Value = bin::LoadLE<std::uint16_t>(bytes + 6);
    c.Index = bin::LoadLE<std::uint16_t>(bytes + 8);
    return c;
}

// Rows start at every multiple of 16; for length 20 the second row is "0010: ", four byte cells,
// then twelve three-blank fillers. Length 0 gives an empty string.
std::string HexDump(const void* data, std::uint32_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string out;
    char cell[16];
    for (std::uint32_t row = 0; row < length; row += 16) {
        std::snprintf(cell, sizeof cell, "%04x: ", row);
        out += cell;
        for (std::uint32_t i = row; i < row + 16; ++i) {
            if (i < length) {
                std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
                out += cell;
            } else {
                out += "   ";
            }
        }
        out += "  \n";
    }
    return out;
}

EzUsbDevice_t::EzUsbDevice_t(Driver_t& driver, const thr::Event_t& cancelEvent,
                             const std::string& deviceName)
    : cancelEvent_(cancelEvent), deviceName_(deviceName) {
    std::string detail;
    handle_ = driver.Open(deviceName, detail);
    if (!handle_) {
        // Read at once, before the string work below can replace the thread's last error.
        const std::uint32_t code = win::GetLastError();
        // The driver's words go into the message after a line feed and are also kept apart as the
        // open detail for callers that want them alone.
        EzUsbDeviceError_t error(GLO_HERE, code, detail.empty() ? std::string() : "\n" + detail);
        error.SetOpenDetail(detail);
        throw error;
    }
}

EzUsbDevice_t::~EzUsbDevice_t() = default;

void EzUsbDevice_t::Queue(std::uint32_t code, std::uint32_t pipe, void* buffer,
                          std::uint32_t length, std::uint64_t cardAddress) {
    // handle_ is never null here, because the constructor throws when Open returns none.
    if (!queue_) {
        queue_ = std::make_unique<TransferQueue_t>(*handle_);
    }
    queue_->Submit({code, pipe, buffer, length, cardAddress});
}

void EzUsbDevice_t::QueueBulkRead(std::uint32_t pipe, void* buffer, std::uint32_t length,
                                  std::uint64_t cardAddress) {
    Queue(kIoctlBulkRead, pipe, buffer, length, cardAddress);
}

void EzUsbDevice_t::QueueBulkWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length,
                                   std::uint64_t cardAddress) {
    // The driver takes the data to send in its output buffer and does not change it.
    Queue(kIoctlBulkWrite, pipe, const_cast<void*>(buffer), length, cardAddress);
}

// Finish throws on any failure, so Returned is only handed back for a transfer that succeeded. The
// detail comes from the outcome rather than from the handle, since it was taken on the thread that
// ran the transfer.
std::uint32_t EzUsbDevice_t::CompleteQueued() {
    GLO_ASSERT(queue_ && queue_->Pending() != 0);
    const TransferQueue_t::Outcome_t outcome = queue_->Complete();
    std::string report;
    if (!outcome.Succeeded) {
        char address[48];
        // For example a Tag of 0x4000 gives "Card Address: 0x4000".
        std::snprintf(address, sizeof address, "Card Address: 0x%llX",
                      static_cast<unsigned long long>(outcome.Tag));
        report = address;
    }
    Finish(outcome.Succeeded, outcome.Error, &report, outcome.Detail);
    return outcome.Returned;
}

void EzUsbDevice_t::DropQueued() noexcept {
    // Nothing was ever queued when the queue does not exist yet, so there is nothing to drop.
    if (queue_) {
        queue_->Drop();
    }
}

void EzUsbDevice_t::Finish(bool succeeded, std::uint32_t code, const std::string* report) {
    // The handle's failure detail is only fetched when the request failed.
    Finish(succeeded, code, report,
           !succeeded && handle_ ? handle_->FailureDetail() : std::string());
}

void EzUsbDevice_t::Finish(bool succeeded, std::uint32_t code, const std::string* report,
                           const std::string& detail) {
    // Wait raises win::Error_t itself when the test fails.
    if (cancelEvent_.Wait(0)) {
        // Because this test comes first, a failure caused by another thread aborting the pipes, or
        // even a success, ends as Terminate_t once the event is set.
        throw glo::Terminate_t(GLO_HERE);
    }
    if (!succeeded) {
        // The report comes first, then the detail after a line feed when there is one.
        std::string text = report ? *report : std::string();
        if (!detail.empty()) {
            text += "\n" + detail;
        }
        throw EzUsbDeviceError_t(GLO_HERE, code, text);
    }
}

void EzUsbDevice_t::BulkRead(std::uint32_t pipe, void* buffer, std::uint32_t length,
                             std::uint32_t& count) {
    // Zeroed first, so count holds no stale value when Finish throws.
    count = 0;
    // The pipe number is the 4-byte input buffer; the data goes in the output buffer.
    const bool ok = handle_->Control(kIoctlBulkRead, &pipe, sizeof pipe, buffer, length, count);
    Finish(ok, ok ? 0 : win::GetLastError());
}

void EzUsbDevice_t::BulkWrite(std::uint32_t pipe, const void* buffer, std::uint32_t length,
                              std::uint32_t& count) {
    count = 0;
    // The driver takes the data to send in its output buffer and does not change it.
    const bool ok = handle_->Control(kIoctlBulkWrite, &pipe, sizeof pipe, const_cast<void*>(buffer),
                                     length, count);
    Finish(ok, ok ? 0 : win::GetLastError());
}

void EzUsbDevice_t::VendorRequest(const ControlBlock_t& control, void* buffer,
                                  std::uint32_t length) {
    const auto block = control.Serialize();
    std::uint32_t returned = 0;
    const bool ok =
        handle_->Control(kIoctlVendorRequest, block.data(),
                         static_cast<std::uint32_t>(block.size()), buffer, length, returned);
    const std::uint32_t code = ok ? 0 : win::GetLastError();
    // Only a failing device-to-host request gets the long report with the buffer dump; this Finish
    // always throws.
    if (!ok && control.Direction == ControlBlock_t::kFromDevice) {
        const std::string report = FailureReport(control, buffer, length);
        Finish(ok, code, &report);
    }
    // Reached on success, or on a failing host-to-device request, which then raises with no
    // report.
    Finish(ok, code);
}

void EzUsbDevice_t::AbortPipes() {
    for (std::uint32_t pipe : {kPipeIn, kPipeOut}) {
        std::uint32_t returned = 0;
        const bool ok = handle_->Control(kIoctlAbortPipe, &pipe, sizeof pipe, nullptr, 0, returned);
        // A failure on the first pipe throws here, so the second pipe is then not aborted.
        Finish(ok, ok ? 0 : win::GetLastError());
    }
}

void EzUsbDevice_t::ResetDevice() {
    std::uint32_t returned = 0;
    const bool ok = handle_->Control(kIoctlResetDevice, nullptr, 0, nullptr, 0, returned);
    Finish(ok, ok ? 0 : win::GetLastError());
}

std::string EzUsbDevice_t::FailureReport(const ControlBlock_t& control, const void* buffer,
                                         std::uint32_t length) const {
    char number[32];
    std::string report = "Device Name: " + deviceName_;
    report += "\nHandle: ";
    report += (handle_ && handle_->IsValid()) ? "Valid" : "Invalid";
    // Numbers are printed in hex without a prefix; for example Value 256 shows as "Value: 100".
    std::snprintf(number, sizeof number, "%x", control.Request);
    report += "\nRequest: " + std::string(number);
    report += "\nBuffer: \n" + HexDump(buffer, buffer ? length : 0);
    std::snprintf(number, sizeof number, "%x", length);
    // No line feed is needed before this, because every dump row already ends with one; a null
    // buffer dumps nothing.
    report += "Buffer Size: " + std::string(number);
    std::snprintf(number, sizeof number, "%x", control.Value);
    report += "\nValue: " + std::string(number);
    std::snprintf(number, sizeof number, "%x", control.Index);
    report += "\nIndex: " + std::string(number);
    return report;
}

}  // namespace usb
