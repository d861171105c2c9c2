#pragma once
// The programmer's command set, built on vendor requests. Command payloads and
// acknowledgements are big-endian.

#include <cstdint>
#include <string>

#include "usb/card/CardGeometry.h"
#include "usb/device/EzUsbDevice.h"

namespace usb {

// Vendor request numbers of the programmer.
inline constexpr std::uint8_t kCmdStartRead = 0x81;
inline constexpr std::uint8_t kCmdGetCardId = 0x82;
inline constexpr std::uint8_t kCmdEndRead = 0x83;
inline constexpr std::uint8_t kCmdEraseBlocks = 0x85;
inline constexpr std::uint8_t kCmdStartWrite = 0x86;
inline constexpr std::uint8_t kCmdEndWrite = 0x87;
inline constexpr std::uint8_t kCmdGetDescription = 0x8A;

// Payload and answer sizes.
inline constexpr std::uint32_t kStartReadSize = 10;    // chip, cycles, address, length
inline constexpr std::uint32_t kStartWriteSize = 10;   // chip, cycles, address, length
inline constexpr std::uint32_t kEraseBlocksSize = 14;  // chip, cycles, address, count, block size
inline constexpr std::uint32_t kCardIdSize = 4;
inline constexpr std::uint32_t kDescriptionSize = 64;
inline constexpr std::uint32_t kAckSize = 12;  // signature, chip, ordinal
// The acknowledgement signature "BlKe" read big-endian.
inline constexpr std::uint32_t kAckSignature = 0x426C4B65;
// The acknowledgement of a block whose erase failed (the NAND's status said so): "BlKf".
inline constexpr std::uint32_t kAckFailedSignature = 0x426C4B66;
// Bit 31 of StartRead's length word: set when the read flag is false.
inline constexpr std::uint32_t kReadFlagClear = 0x80000000u;

// A text containing this names a high-speed programmer.
inline constexpr char kHighSpeedModel[] = "HS Card Programmer";

class DataCardDevice_t : public EzUsbDevice_t {
public:
    using EzUsbDevice_t::EzUsbDevice_t;

    // address must be a multiple of length, else glo::Exception_t and nothing is sent.
    void StartRead(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                   std::uint32_t length, bool readFlag);
    void EndRead();
    void StartWrite(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                    std::uint32_t length);
    void EndWrite();
    // address must be a multiple of blockSize, else glo::Exception_t and nothing is sent.
    void EraseBlocks(std::uint8_t chip, std::uint32_t address, std::uint8_t cycles,
                     std::uint32_t count, std::uint32_t blockSize);
    // Reads one acknowledgement; glo::Exception_t unless it is "BlKe" for chip and ordinal,
    // EraseFailed_t when it is "BlKf" for chip and ordinal (the block's erase failed).
    void AwaitAck(std::uint32_t chip, std::uint32_t ordinal);
    CardId_t GetCardId();
    std::string GetDescription();

private:
    void Send(std::uint8_t request, std::uint8_t* payload, std::uint32_t length);
};

}  // namespace usb
