// libFuzzer target over bad block table records: arbitrary bytes as the table area of a
// block (short inputs padded with zeros). Properties checked on every input:
// - the only rejection is the table's own exception (usb::BbtCorrupted_t);
// - a record that parses serializes into one that parses to the same table (an unknown
//   creator code comes back as the factory's, as the format writes it), and serializing
//   that table again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtCorrupted.h"

namespace {

constexpr std::size_t kArea = 512;  // the table area of a small-page card

// An unknown creator code reads as absent and is written back as code 0, which reads as the
// factory's: the one difference a round trip may make.
bool Same(const usb::BadBlockTable_t& a, const usb::BadBlockTable_t& b) {
    const bool creator = a.Creator() == b.Creator() ||
                         (!a.Creator().IsSet() && b.Creator().IsSet() &&
                          b.Creator().Get() == usb::BadBlockTable_t::Creator_t::Factory);
    return a.BadBlocks() == b.BadBlocks() && creator && a.ReserveByte() == b.ReserveByte() &&
           a.ExtraWord() == b.ExtraWord();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(kArea, 0);
    std::memcpy(image.data(), data, size < kArea ? size : kArea);

    usb::BadBlockTable_t table;
    try {
        if (!table.Parse(image.data(), kArea)) {
            return 0;
        }
    } catch (const usb::BbtCorrupted_t&) {
        return 0;
    }

    std::vector<std::uint8_t> written(kArea, 0xEE);
    table.Serialize(written.data(), kArea);
    usb::BadBlockTable_t again;
    if (!again.Parse(written.data(), kArea) || !Same(table, again)) {
        std::abort();
    }
    std::vector<std::uint8_t> rewritten(kArea, 0x11);
    again.Serialize(rewritten.data(), kArea);
    if (rewritten != written) {
        std::abort();
    }
    return 0;
}
