// libFuzzer target over raw NAND pages read from a card: check and repair for the three
// page formats. The first input byte picks the format and the mode, the next three the page
// number, the next four two bit positions; the rest is page data or a whole raw page.
// Properties checked on every input:
// - a raw page as read is accepted or raises usb::PageCorrupted_t, nothing else; a large
//   page accepted with a word that still disagrees differs from it in one bit only (the
//   flipped bit lay in the stored word);
// - a raw page all 0xFF but for at most one zero bit is an erased page: it is accepted and
//   comes back all 0xFF (a written page has many zero bits in its spare area, so the codec
//   can tell the two apart);
// - an encoded page with one flipped bit always repairs to the original data;
// - with two flipped bits it is refused, or accepted with the original data.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "usb/page/HeaderSignature.h"
#include "usb/page/Page.h"
#include "usb/page/PageCorrupted.h"

namespace {

struct Format_t {
    unsigned pageShift;
    std::uint32_t spare, tableOffset, tableLength;
};
constexpr Format_t kFormats[] = {{8, 8, 512, 512}, {9, 16, 512, 512}, {11, 64, 2048, 2048}};

// All 0xFF but for at most one zero bit: an erased page, perhaps with one bit flipped.
bool ErasedButOneBit(const usb::Page_t& page, const std::uint8_t* raw) {
    unsigned zeros = 0;
    for (std::uint32_t i = 0; i < page.RawPageSize() && zeros <= 1; ++i) {
        zeros += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(~raw[i])));
    }
    return zeros <= 1;
}

bool AllErased(const usb::Page_t& page, const std::uint8_t* raw) {
    for (std::uint32_t i = 0; i < page.RawPageSize(); ++i) {
        if (raw[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

bool IsHeaderPage(const usb::Page_t& page, const std::uint8_t* raw) {
    return page.PageNumber() == 0 &&
           std::memcmp(raw, usb::HeaderSignature.data(), usb::HeaderSignature.size()) == 0;
}

// The large-page word of an accepted page either agrees or is one bit off.
void CheckAcceptedLargePage(const usb::Page_t& page, std::uint8_t* raw) {
    if (page.SpareSize() != 64 || !page.IsDamaged(raw)) {
        return;
    }
    std::uint8_t* word = raw + page.DataSize() + 60;
    for (unsigned bit = 0; bit < 32; ++bit) {
        word[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        const bool agrees = !page.IsDamaged(raw);
        word[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        if (agrees) {
            return;
        }
    }
    std::abort();  // accepted although more than one bit disagrees
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    const Format_t& f = kFormats[(data[0] & 0x0F) % 3];
    const unsigned mode = (data[0] >> 4) % 3;
    const std::uint32_t pageNumber = data[1] | (data[2] << 8) | (data[3] << 16);
    const std::uint32_t bits[2] = {static_cast<std::uint32_t>(data[4] | (data[5] << 8)),
                                   static_cast<std::uint32_t>(data[6] | (data[7] << 8))};
    data += 8;
    size -= 8;

    const std::unique_ptr<usb::Page_t> page =
        usb::Page_t::Create(f.pageShift, f.spare, f.tableOffset, f.tableLength);
    std::vector<std::uint8_t> raw(page->RawPageSize(), 0xFF);

    if (mode == 0) {
        // A raw page as the card delivered it.
        std::memcpy(raw.data(), data, size < raw.size() ? size : raw.size());
        page->SetPageNumber(pageNumber);
        const bool erased = ErasedButOneBit(*page, raw.data());
        const bool exempt = erased || IsHeaderPage(*page, raw.data());
        try {
            page->CheckPage(raw.data());
        } catch (const usb::PageCorrupted_t&) {
            if (erased) {
                std::abort();  // an erased page, one bit flipped at most, must read as erased
            }
            return 0;
        }
        if (erased && !AllErased(*page, raw.data())) {
            std::abort();  // an erased page came back with a zero bit
        }
        if (!exempt) {
            CheckAcceptedLargePage(*page, raw.data());
        }
        return 0;
    }

    // An encoded page with one (mode 1) or two (mode 2) bits flipped; an encode step needs a
    // byte of data to make a page.
    if (size == 0) {
        return 0;
    }
    page->SetPageNumber(pageNumber);
    const std::uint32_t n =
        static_cast<std::uint32_t>(size < page->DataSize() ? size : page->DataSize());
    page->EncodeFromMemory(data, n, 0, raw.data());
    const std::vector<std::uint8_t> original = raw;
    const std::uint32_t rawBits = page->RawPageSize() * 8;
    const std::uint32_t b0 = bits[0] % rawBits;
    std::uint32_t b1 = bits[1] % rawBits;
    raw[b0 / 8] ^= static_cast<std::uint8_t>(1U << (b0 % 8));
    if (mode == 2) {
        if (b1 == b0) {
            b1 = (b1 + 1) % rawBits;
        }
        raw[b1 / 8] ^= static_cast<std::uint8_t>(1U << (b1 % 8));
    }
    page->SetPageNumber(pageNumber);
    if (ErasedButOneBit(*page, raw.data()) || IsHeaderPage(*page, raw.data())) {
        return 0;
    }
    try {
        page->CheckPage(raw.data());
    } catch (const usb::PageCorrupted_t&) {
        if (mode == 1) {
            std::abort();  // one flipped bit must always repair
        }
        return 0;
    }
    if (std::memcmp(raw.data(), original.data(), page->DataSize()) != 0) {
        std::abort();  // accepted with data that differs from what was written
    }
    return 0;
}
