/*
 * Checks the large-page forms. Syndrome folds the data bytes at one base and the first covered
 * spare bytes at another into one word. Each encode form writes chunk parity into the spare area
 * and returns the syndrome of the spare area as laid out with a head word. Every runnable form is
 * compared with the bit-by-bit pageref functions on dense, sparse and erased pages and on layout
 * and random bases.
 */
#include "usb/page/LargePageWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "usb/page/PageLayout.h"
#include "usb/support/PageForms.h"
#include "usb/support/PageReference.h"

namespace {

using namespace usb;
using Bytes = std::vector<std::uint8_t>;

// The data bytes plus a 64-byte spare area.
constexpr std::size_t kRaw = large_page::kDataSize + 64;

// Dense random bytes, sparse single bits (single address bits), or all ones.
Bytes RandomPage(std::mt19937& rng, int round) {
    Bytes raw(kRaw);
    for (auto& b : raw) {
        // Rounds 1, 4, 7 … are sparse: about one byte in 331 holds a single set bit. The other
        // rounds are dense random bytes.
        b = round % 3 == 1 ? (rng() % 331 == 0 ? static_cast<std::uint8_t>(1U << (rng() % 8)) : 0)
                           : static_cast<std::uint8_t>(rng());
    }
    // Only round 2 is an erased page, all 0xFF.
    if (round == 2) {
        std::fill(raw.begin(), raw.end(), 0xFF);
    }
    return raw;
}

large_page::Bases RandomBases(std::mt19937& rng, int round) {
    // Even rounds use the layout's own bases. Odd rounds pick random bases aligned to 2048 and 64,
    // the sizes of the two regions.
    if (round % 2 == 0) {
        return {page_layout::kLargeDataBase, page_layout::kLargeSpareBase};
    }
    return {static_cast<std::uint32_t>(rng() % 0x10000) * 2048U,
            static_cast<std::uint32_t>(rng() % 0x40000) * 64U};
}

std::uint32_t WantSyndrome(const Bytes& raw, std::size_t covered, large_page::Bases bases) {
    // The two regions' syndromes combine by XOR: data at bases.data, covered spare bytes at
    // bases.spare.
    return pageref::Syndrome(raw.data(), large_page::kDataSize, bases.data) ^
           pageref::Syndrome(raw.data() + large_page::kDataSize, covered, bases.spare);
}

// Every form against the bit-by-bit reference; the spare bytes past the covered ones are
// random and must not count.
TEST(LargePageWords, SyndromeOfEveryFormMatchesTheBitwiseForm) {
    std::mt19937 rng(17);
    const auto forms = pageforms::RunnableForms("large-page-syndrome", large_page::SyndromeForms());
    // A covered count of 0 leaves only the data region; 20 and 33 stop part way through the spare
    // area.
    for (std::size_t covered : {60U, 64U, 20U, 33U, 0U}) {
        for (int round = 0; round < 30; ++round) {
            const Bytes raw = RandomPage(rng, round);
            const large_page::Bases bases = RandomBases(rng, round);
            const std::uint32_t want = WantSyndrome(raw, covered, bases);
            ASSERT_EQ(large_page::Syndrome(raw.data(), covered, bases), want) << covered;
            for (const auto& form : forms) {
                ASSERT_EQ(form.Function(raw.data(), covered, bases), want)
                    << form.Name << " covered " << covered << " round " << round;
            }
        }
    }
}

// Encoding writes the chunk parity in its place, leaves every other byte alone (the spare
// bytes it does not read hold garbage here), and returns the syndrome of the spare area as
// the encoder lays it out: the head, the chunk parity, zeros.
TEST(LargePageWords, EncodeOfEveryFormWritesChunkParityAndMatchingSyndrome) {
    // The dispatched entry point is checked alongside every runnable form.
    std::vector<usb::page_forms::Form_t<large_page::EncodeFn>> forms = {
        {"dispatched", 0, &large_page::EncodeSyndrome}};
    for (const auto& form :
         pageforms::RunnableForms("large-page-encode", large_page::EncodeForms())) {
        forms.push_back(form);
    }
    std::mt19937 rng(19);
    for (std::size_t covered : {60U, 64U, 20U}) {
        for (int round = 0; round < 30; ++round) {
            const Bytes page = RandomPage(rng, round);
            const large_page::Bases bases = RandomBases(rng, round);
            const auto head = static_cast<std::uint32_t>(rng());
            const Bytes chunks = pageref::ChunkParity(page.data(), large_page::kDataSize);
            Bytes want = page;
            Bytes laidOut = page;
            for (std::size_t i = 0; i < 64; ++i) {
                // Unsigned subtraction: below the chunk parity offset c wraps to a huge value, so
                // inChunks is false without a separate lower bound test.
                const std::size_t c = i - page_layout::kChunkParityOffset;
                const bool inChunks = c < chunks.size();
                if (inChunks) {
                    want[large_page::kDataSize + i] = chunks[c];
                }
                // The laid-out spare area holds the head's four bytes low byte first, then the
                // chunk parity, then zeros. The expected raw page instead keeps the original
                // random bytes outside the chunk parity.
                laidOut[large_page::kDataSize + i] =
                    i < 4 ? static_cast<std::uint8_t>(head >> (8 * i)) : (inChunks ? chunks[c] : 0);
            }
            const std::uint32_t syndrome = WantSyndrome(laidOut, covered, bases);
            for (const auto& form : forms) {
                // Each form starts from an unmodified copy, since encoding writes into it.
                Bytes raw = page;
                ASSERT_EQ(form.Function(raw.data(), head, covered, bases), syndrome)
                    << "form " << form.Name << " covered " << covered << " round " << round;
                ASSERT_EQ(raw, want) << "form " << form.Name;
            }
        }
    }
}

}  // namespace
