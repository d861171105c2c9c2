/*
 * Encodes the programmer's commands as vendor requests with big-endian payloads and decodes its
 * answers. These cover the start and end of a page read or write, block erase, the per-block
 * acknowledgement read from the input pipe, the card id and the description text.
 */
#include "usb/device/DataCardDevice.h"

#include <cstring>

#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/card/EraseFailed.h"
#include "usb/device/Driver.h"

namespace usb {

void DataCardDevice_t::Send(std::uint8_t request, std::uint8_t* payload, std::uint32_t length) {
    ControlBlock_t control;
    control.Direction = ControlBlock_t::kToDevice;
    control.Request = request;
    VendorRequest(control, payload, length);
}

void DataCardDevice_t::StartRead(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                                 std::uint32_t length, bool readFlag) {
    // Testing length 0 first keeps the modulo from dividing by zero; both bad cases raise before
    // anything is sent.
    if (length == 0 || address % length != 0) {
        throw glo::Exception_t(GLO_HERE);
    }
    // Layout: chip at byte 0, cycles at 1, address at 2..5, length at 6..9.
    std::uint8_t payload[kStartReadSize];
    payload[0] = chip;
    payload[1] = cycles;
    bin::StoreBE<std::uint32_t>(payload + 2, address);
    // With the read flag false, a length of 2048 goes out as 0x80000800.
    bin::StoreBE<std::uint32_t>(payload + 6, readFlag ? length : (length | kReadFlagClear));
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
    bin::StoreBE<std::uint32_t>(payload + 2, address);
    bin::StoreBE<std::uint32_t>(payload + 6, length);
    Send(kCmdStartWrite, payload, sizeof payload);
}

void DataCardDevice_t::EndWrite() {
    Send(kCmdEndWrite, nullptr, 0);
}

void DataCardDevice_t::EraseBlocks(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                                   std::uint32_t count, std::uint32_t blockSize) {
    if (blockSize == 0 || address % blockSize != 0) {
        throw glo::Exception_t(GLO_HERE);
    }
    // Same layout as StartWrite, with the block count at 6..9 and the block size appended at
    // 10..13.
    std::uint8_t payload[kEraseBlocksSize];
    payload[0] = chip;
    payload[1] = cycles;
    bin::StoreBE<std::uint32_t>(payload + 2, address);
    bin::StoreBE<std::uint32_t>(payload + 6, count);
    bin::StoreBE<std::uint32_t>(payload + 10, blockSize);
    Send(kCmdEraseBlocks, payload, sizeof payload);
}

void DataCardDevice_t::AwaitAck(std::uint32_t chip, std::uint32_t ordinal) {
    std::uint8_t ack[kAckSize] = {};
    std::uint32_t count = 0;
    BulkRead(kPipeIn, ack, kAckSize, count);
    // A short acknowledgement raises before any field is looked at.
    if (count < kAckSize) {
        throw glo::Exception_t(GLO_HERE);
    }
    const std::uint32_t signature = bin::LoadBE<std::uint32_t>(ack);
    if (signature != kAckSignature && signature != kAckFailedSignature) {
        throw glo::Exception_t(GLO_HERE);
    }
    // Chip and ordinal are checked before the failed signature, so a failed erase reported for
    // another block raises glo::Exception_t, not EraseFailed_t.
    if (bin::LoadBE<std::uint32_t>(ack + 4) != chip) {
        throw glo::Exception_t(GLO_HERE);
    }
    if (bin::LoadBE<std::uint32_t>(ack + 8) != ordinal) {
        throw glo::Exception_t(GLO_HERE);
    }
    if (signature == kAckFailedSignature) {
        throw EraseFailed_t(GLO_HERE, chip, ordinal);
    }
}

CardId_t DataCardDevice_t::GetCardId() {
    ControlBlock_t control;
    control.Direction = ControlBlock_t::kFromDevice;
    control.Request = kCmdGetCardId;
    // Zero-initialised, so any answer byte the request leaves unwritten reads as 0.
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
    // strnlen stops at 64 when the answer has no terminating zero, so the text is never longer
    // than the array.
    return std::string(answer, strnlen(answer, sizeof answer));
}

}  // namespace usb
