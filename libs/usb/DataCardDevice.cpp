/*
 * Wraps a card programmer's vendor control requests for reading, writing and erasing card chips,
 * and for reading the card id and description. Each chip command packs the chip number, a cycle
 * count and big-endian address and size fields into a small payload and sends it through Send.
 * AwaitAck instead reads an acknowledgement from the bulk-in pipe and checks that it names the
 * expected chip and ordinal. Address and size checks throw before anything reaches the device.
 */
#include "usb/DataCardDevice.h"

#include <cstring>

#include "glo/Exception.h"
#include "usb/Driver.h"

namespace usb {

// Most significant byte first: 0x12345678 is stored as 12 34 56 78.
void PutBigEndian32(std::uint8_t* at, std::uint32_t value) noexcept {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBigEndian32(const std::uint8_t* at) noexcept {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
           (static_cast<std::uint32_t>(at[2]) << 8) | static_cast<std::uint32_t>(at[3]);
}

// Every outgoing command goes through here as a to-device vendor request carrying the given
// payload bytes.
void DataCardDevice_t::Send(std::uint8_t request, std::uint8_t* payload, std::uint32_t length) {
    ControlBlock_t control;
    control.Direction = ControlBlock_t::kToDevice;
    control.Request = request;
    VendorRequest(control, payload, length);
}

void DataCardDevice_t::StartRead(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                                 std::uint32_t length, bool readFlag) {
    // The address must be a multiple of the length. A zero length is rejected first, which also
    // keeps the modulo from dividing by zero. With length 0x800, address 0x1000 passes and 0x1200
    // throws.
    if (length == 0 || address % length != 0) {
        throw glo::Exception_t(GLO_HERE);
    }
    std::uint8_t payload[kStartReadSize];
    // Payload layout: byte 0 is the chip, byte 1 the cycles, bytes 2-5 the address and bytes 6-9
    // the length, both big-endian.
    payload[0] = chip;
    payload[1] = cycles;
    PutBigEndian32(payload + 2, address);
    PutBigEndian32(payload + 6, readFlag ? length : (length | kReadFlagClear));
    Send(kCmdStartRead, payload, sizeof payload);
}

void DataCardDevice_t::EndRead() {
    Send(kCmdEndRead, nullptr, 0);
}

void DataCardDevice_t::StartWrite(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                                  std::uint32_t length) {
    if (length == 0 || address % length != 0) {
        throw glo::Exception_t(GLO_HERE);
    }
    std::uint8_t payload[kStartWriteSize];
    payload[0] = chip;
    payload[1] = cycles;
    PutBigEndian32(payload + 2, address);
    PutBigEndian32(payload + 6, length);
    Send(kCmdStartWrite, payload, sizeof payload);
}

void DataCardDevice_t::EndWrite() {
    Send(kCmdEndWrite, nullptr, 0);
}

void DataCardDevice_t::EraseBlocks(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                                   std::uint32_t count, std::uint32_t blockSize) {
    // Only the start address is checked against the block size. The count is sent unchecked, so a
    // count of zero passes.
    if (blockSize == 0 || address % blockSize != 0) {
        throw glo::Exception_t(GLO_HERE);
    }
    // Same layout as StartRead, with the block size added in bytes 10-13.
    std::uint8_t payload[kEraseBlocksSize];
    payload[0] = chip;
    payload[1] = cycles;
    PutBigEndian32(payload + 2, address);
    PutBigEndian32(payload + 6, count);
    PutBigEndian32(payload + 10, blockSize);
    Send(kCmdEraseBlocks, payload, sizeof payload);
}

void DataCardDevice_t::AwaitAck(std::uint32_t chip, std::uint32_t ordinal) {
    std::uint8_t ack[kAckSize] = {};
    std::uint32_t count = 0;
    BulkRead(kPipeIn, ack, kAckSize, count);
    // A short read throws before any field is compared. The buffer is zeroed, so nothing
    // uninitialized is ever examined.
    if (count < kAckSize) {
        throw glo::Exception_t(GLO_HERE);
    }
    // The first three big-endian words must be the signature, then the chip, then the ordinal.
    if (GetBigEndian32(ack) != kAckSignature) {
        throw glo::Exception_t(GLO_HERE);
    }
    if (GetBigEndian32(ack + 4) != chip) {
        throw glo::Exception_t(GLO_HERE);
    }
    if (GetBigEndian32(ack + 8) != ordinal) {
        throw glo::Exception_t(GLO_HERE);
    }
}

CardId_t DataCardDevice_t::GetCardId() {
    ControlBlock_t control;
    control.Direction = ControlBlock_t::kFromDevice;
    control.Request = kCmdGetCardId;
    // Zero-filled, so any byte the request leaves unwritten reads as zero. Only the first four
    // bytes are used.
    std::uint8_t answer[kCardIdSize] = {};
    VendorRequest(control, answer, sizeof answer);
    CardId_t id;
    id.Maker = answer[0];
    id.Device = answer[1];
    id.ChipCount = answer[2];
    id.Present = answer[3];
    return id;
}

std::string DataCardDevice_t::GetDescription() {
    ControlBlock_t control;
    control.Direction = ControlBlock_t::kFromDevice;
    control.Request = kCmdGetDescription;
    char answer[kDescriptionSize] = {};
    VendorRequest(control, answer, sizeof answer);
    // strnlen bounds the text to the buffer, so a description that fills it without a terminating
    // zero is still handled.
    return std::string(answer, strnlen(answer, sizeof answer));
}

}  // namespace usb
