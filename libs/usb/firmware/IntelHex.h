#pragma once
// Firmware images in the Intel HEX format, as loaded into the RAM of an EZ-USB chip that
// runs no firmware yet. Only data records (type 00) and the end-of-file record (type 01) are
// taken; every record's checksum is checked; every byte must fall into the chip's loadable
// RAM. Adjacent data is merged into segments of at most kMaxSegment bytes, one vendor request
// each. Anything else is refused with the file, the line and the reason.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "usb/Exception.h"

namespace usb::firmware {

// An address range the loader may write, first and last byte included.
struct RamRange_t {
    std::uint32_t First = 0;
    std::uint32_t Last = 0;
};

// The FX2LP's loadable RAM: 16 KiB of code and data, and the 512-byte scratch RAM.
inline constexpr RamRange_t kFx2lpRam[] = {{0x0000, 0x3FFF}, {0xE000, 0xE1FF}};
// The most bytes one firmware-load request carries.
inline constexpr std::uint32_t kMaxSegment = 1023;
// A HEX file larger than this is not a firmware image for these chips.
inline constexpr std::uint64_t kMaxHexFileSize = 1u << 20;

// Consecutive bytes for one load request, all inside one RAM range.
struct Segment_t {
    std::uint16_t Address = 0;
    std::vector<std::uint8_t> Bytes;
};

// A HEX file that cannot be loaded: "FILE:LINE: REASON" (line 0 for the file as a whole).
class HexError_t : public Exception_t {
public:
    HexError_t(const char* file, int line, const std::string& path, std::uint32_t hexLine,
               const std::string& reason);

    const std::string& Path() const noexcept { return path_; }
    std::uint32_t HexLine() const noexcept { return hexLine_; }
    const std::string& Reason() const noexcept { return reason_; }

private:
    std::string path_;
    std::uint32_t hexLine_;
    std::string reason_;
};

// Parses the text of a HEX file (named `path` in errors) into segments in address order.
std::vector<Segment_t> ReadIntelHex(std::string_view text, const std::string& path,
                                    std::span<const RamRange_t> ram = kFx2lpRam);
// Reads and parses a HEX file: a regular file of at most kMaxHexFileSize bytes.
std::vector<Segment_t> ReadIntelHexFile(const std::string& path,
                                        std::span<const RamRange_t> ram = kFx2lpRam);

}  // namespace usb::firmware
