// libFuzzer target over firmware HEX files: arbitrary bytes as the file's text. Properties
// checked on every input:
// - the only rejection is the reader's own exception (usb::firmware::HexError_t), naming a
//   line no later than the text has;
// - an accepted image is in address order, its segments never overlap, each holds 1 to 1023
//   bytes, and each lies inside one loadable RAM range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "usb/firmware/IntelHex.h"

namespace fw = usb::firmware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    try {
        const auto segments = fw::ReadIntelHex(text, "fuzz.hex");
        std::uint32_t next = 0;
        for (const fw::Segment_t& s : segments) {
            const std::uint32_t first = s.Address;
            const std::uint32_t last = first + static_cast<std::uint32_t>(s.Bytes.size()) - 1;
            bool inside = false;
            for (const fw::RamRange_t& r : fw::kFx2lpRam) {
                inside = inside || (first >= r.First && last <= r.Last);
            }
            if (s.Bytes.empty() || s.Bytes.size() > fw::kMaxSegment || first < next || !inside) {
                std::abort();
            }
            next = last + 1;
        }
    } catch (const fw::HexError_t& e) {
        if (e.HexLine() > lines) {
            std::abort();
        }
    }
    return 0;
}
