/*
 * Puts a simulated programmer board, which answers whole transfers through Control requests,
 * behind the packet-by-packet DeviceModel_t calls of an emulated device. Every public entry point
 * except ClearHalt and Interrupt takes mutex_, so calls from different endpoint lanes never
 * overlap. Vendor moves mode_ between Idle, Read, Write and Erase, and TakeIn and GiveOut consult
 * mode_ to decide whether the bulk endpoints carry anything. An erase is accepted at once by
 * StartErase and then advanced one block per TakeIn through EraseNext, with ackQueued_ recording
 * that the simulator holds an acknowledgement not yet read.
 */
#include "SimModel.h"

#include <stdexcept>
#include <string>

#include "bin/Byte.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/sim/Board.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usbtest {

SimModel_t::SimModel_t(const usb::sim::Bench_t& bench, unsigned number)
    : programmer_(std::make_shared<usb::sim::Board_t>(bench, number)) {
    std::string detail;
    // A failed Acquire throws out of the constructor, so the destructor's Release runs only for a
    // board that was taken.
    if (!programmer_->Acquire(detail)) {
        throw std::runtime_error("the simulated programmer cannot be taken: " + detail);
    }
}

SimModel_t::~SimModel_t() {
    programmer_->Release();
}

bool SimModel_t::Call(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t& returned) {
    // Reset first so a failed request reports zero bytes to the caller.
    returned = 0;
    if (programmer_->Control(code, in, inSize, out, outSize, returned)) {
        return true;
    }
    // Kept so that Failure and the callers can tell a board that is gone from an aborted or
    // refused request.
    error_ = win::GetLastError();
    return false;
}

int SimModel_t::Failure() const {
    // A missing board means the device is gone; any other failure is answered as a stall of the
    // request.
    return error_ == win::kErrorFileNotFound ? kGone : kStall;
}

int SimModel_t::BusReset(std::uint16_t packet) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // The packet size is the most TakeIn asks of the simulator per packet; a bus reset also drops
    // any read, write or erase.
    packet_ = packet;
    mode_ = Mode_t::Idle;
    std::uint32_t returned = 0;
    return Call(usb::kIoctlResetDevice, nullptr, 0, nullptr, 0, returned) ? 0 : kGone;
}

int SimModel_t::SendVendor(std::uint8_t direction, std::uint8_t request, std::uint8_t* data,
                           std::uint32_t length) {
    usb::ControlBlock_t control;
    control.Direction = direction;
    control.RequestType = usb::ControlBlock_t::kVendor;
    control.Recipient = usb::ControlBlock_t::kRecipientDevice;
    control.Request = request;
    const auto block = control.Serialize();
    std::uint32_t returned = 0;
    if (!Call(usb::kIoctlVendorRequest, block.data(), static_cast<std::uint32_t>(block.size()),
              length ? data : nullptr, length, returned)) {
        return Failure();
    }
    // An IN request reports its whole buffer as sent; an OUT request reports 0.
    return direction ? static_cast<int>(length) : 0;
}

int SimModel_t::Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::uint8_t* data, std::uint16_t length) {
    static_cast<void>(value);  // the firmware ignores both
    static_cast<void>(index);
    const std::lock_guard<std::mutex> guard(mutex_);
    // Only vendor requests to the device are served: 0x40 host to device, 0xC0 device to host.
    if (requestType != 0x40 && requestType != 0xC0) {
        return kStall;
    }
    const std::uint8_t direction = requestType == 0xC0 ? 1 : 0;
    // These two queries leave mode_ alone, so they can be asked in the middle of a read, write or
    // erase.
    if (request == usb::kCmdGetCardId || request == usb::kCmdGetDescription) {
        return SendVendor(direction, request, data, length);
    }
    // Every other request ends what was open, refused or not, and empties the IN endpoint:
    // an acknowledgement the host did not take goes too.
    mode_ = Mode_t::Idle;
    // A device reset is the only way shown to drop the acknowledgement the simulator still holds.
    if (ackQueued_) {
        ackQueued_ = false;
        std::uint32_t returned = 0;
        Call(usb::kIoctlResetDevice, nullptr, 0, nullptr, 0, returned);
    }
    if (request == usb::kCmdEraseBlocks && direction == 0) {
        return StartErase(data, length);
    }
    const int answer = SendVendor(direction, request, data, length);
    // The stream opens only when the simulator accepted the request.
    if (answer >= 0 && request == usb::kCmdStartRead) {
        mode_ = Mode_t::Read;
    } else if (answer >= 0 && request == usb::kCmdStartWrite) {
        mode_ = Mode_t::Write;
    }
    return answer;
}

int SimModel_t::StartErase(std::uint8_t* payload, std::uint16_t length) {
    if (length != usb::kEraseBlocksSize) {
        return SendVendor(0, usb::kCmdEraseBlocks, payload, length);  // refused, and recorded
    }
    // Payload layout: chip, cycles, then big-endian address, block count and block size at offsets
    // 2, 6 and 10. A count of 0 is accepted with mode_ left Idle.
    eraseChip_ = payload[0];
    eraseCycles_ = payload[1];
    eraseAddress_ = bin::LoadBE<std::uint32_t>(payload + 2);
    eraseCount_ = bin::LoadBE<std::uint32_t>(payload + 6);
    eraseBlockSize_ = bin::LoadBE<std::uint32_t>(payload + 10);
    eraseNext_ = 0;
    if (eraseCount_ != 0) {
        mode_ = Mode_t::Erase;
    }
    return 0;
}

int SimModel_t::EraseNext(std::uint8_t* out) {
    if (!ackQueued_) {
        // One block, as a request of its own to the simulator, which erases inside the
        // request and queues the block's acknowledgement.
        std::uint8_t payload[usb::kEraseBlocksSize];
        payload[0] = eraseChip_;
        payload[1] = eraseCycles_;
        // Block eraseNext_ of the range: address 0x10000, block size 4096, eraseNext_ 2 gives
        // 0x12000; the count of 1 makes each request erase one block.
        bin::StoreBE<std::uint32_t>(payload + 2, eraseAddress_ + eraseNext_ * eraseBlockSize_);
        bin::StoreBE<std::uint32_t>(payload + 6, 1);
        bin::StoreBE<std::uint32_t>(payload + 10, eraseBlockSize_);
        const int sent = SendVendor(0, usb::kCmdEraseBlocks, payload, sizeof payload);
        if (sent < 0) {
            mode_ = Mode_t::Idle;
            return sent == kGone ? kGone : kNotYet;
        }
        ackQueued_ = true;
    }
    const std::uint32_t pipe = usb::kPipeIn;
    std::uint32_t returned = 0;
    if (!Call(usb::kIoctlBulkRead, &pipe, sizeof pipe, out, usb::kAckSize, returned)) {
        // ackQueued_ stays true, so the next TakeIn reads the same acknowledgement without erasing
        // the block again.
        if (error_ == win::kErrorOperationAborted) {
            return kNotYet;  // the host gave up waiting; the acknowledgement stays queued
        }
        mode_ = Mode_t::Idle;  // the simulator erased nothing: no acknowledgement comes
        ackQueued_ = false;
        return Failure() == kGone ? kGone : kNotYet;
    }
    // ackQueued_ stays true, so the next TakeIn only retries the read.
    if (returned != usb::kAckSize) {
        return kNotYet;  // not due yet
    }
    ackQueued_ = false;
    // Each simulator request covered one block, so bytes 8 to 11 get the block's ordinal in the
    // whole erase.
    bin::StoreBE<std::uint32_t>(out + 8, eraseNext_);
    // With a count of 3, the third acknowledgement makes eraseNext_ 3 and ends the erase.
    if (++eraseNext_ == eraseCount_) {
        mode_ = Mode_t::Idle;
    }
    return static_cast<int>(usb::kAckSize);
}

int SimModel_t::TakeIn(std::uint8_t* out) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ == Mode_t::Erase) {
        return EraseNext(out);
    }
    if (mode_ != Mode_t::Read) {
        return kNotYet;  // nothing to send: the host's transfer waits
    }
    const std::uint32_t pipe = usb::kPipeIn;
    std::uint32_t returned = 0;
    if (!Call(usb::kIoctlBulkRead, &pipe, sizeof pipe, out, packet_, returned)) {
        return error_ == win::kErrorFileNotFound ? kGone : kNotYet;
    }
    return static_cast<int>(returned);
}

int SimModel_t::GiveOut(const std::uint8_t* data, std::uint16_t length) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // A zero-length packet, or data outside a write, is taken as accepted without reaching the
    // simulator.
    if (mode_ != Mode_t::Write || length == 0) {
        return 0;  // no stream to go to: dropped
    }
    const std::uint32_t pipe = usb::kPipeOut;
    std::uint32_t returned = 0;
    if (!Call(usb::kIoctlBulkWrite, &pipe, sizeof pipe, const_cast<std::uint8_t*>(data), length,
              returned)) {
        return error_ == win::kErrorOperationAborted ? kNotYet : Failure();
    }
    return 0;
}

void SimModel_t::ClearHalt(std::uint8_t endpoint) {
    static_cast<void>(endpoint);  // the simulator never halts an endpoint
}

void SimModel_t::Interrupt(unsigned pipe) {
    // The simulator's transfers wait for its timing model; an abort releases them.
    std::uint32_t value = pipe;
    std::uint32_t returned = 0;
    // The result is ignored; an aborted transfer shows up as kErrorOperationAborted in TakeIn,
    // EraseNext or GiveOut.
    programmer_->Control(usb::kIoctlAbortPipe, &value, sizeof value, nullptr, 0, returned);
}

}  // namespace usbtest
