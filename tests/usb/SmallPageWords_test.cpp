/*
 * Checks small_page::Compute and each runnable form against the pageref reference CRC and
 * syndrome. It covers every raw length from the data size up to the data size plus kMaxSpareHead,
 * with 24 rounds per length, each drawn from one seeded generator. Every mismatch reports the
 * length, round or form that failed.
 */
#include "usb/page/SmallPageWords.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bin/Byte.h"
#include "usb/page/PageLayout.h"
#include "usb/support/PageForms.h"
#include "usb/support/PageReference.h"

namespace {

using namespace usb;

// Every form against the bit-by-bit reference, over every spare head length, dense and
// sparse data (sparse pages exercise single address bits), and bases of several heights.
// The head words' bytes past its length are random too and must not count.
TEST(SmallPageWords, BothFormsMatchTheBitwiseForms) {
    std::mt19937 rng(13);
    const auto forms = pageforms::RunnableForms("small-page", small_page::Forms());
    std::vector<std::uint8_t> raw(small_page::kDataSize + small_page::kMaxSpareHead);
    for (std::size_t n = small_page::kDataSize; n <= raw.size(); ++n) {
        for (int round = 0; round < 24; ++round) {
            for (auto& b : raw) {
                // In sparse rounds (round % 3 == 1), about one byte in 211 gets a single set bit
                // and the rest are zero.
                b = round % 3 == 1
                        ? (rng() % 211 == 0 ? static_cast<std::uint8_t>(1U << (rng() % 8)) : 0)
                        : static_cast<std::uint8_t>(rng());
            }
            // Round 2 overrides the random bytes with an all-ones page.
            if (round == 2) {
                std::fill(raw.begin(), raw.end(), 0xFF);
            }
            // Even rounds use the layout's fixed bases. Odd rounds use random multiples of 512 for
            // data and 64 for spare.
            const small_page::Bases bases =
                round % 2 == 0
                    ? small_page::Bases{page_layout::kSmallDataBase, page_layout::kSmallSpareBase}
                    : small_page::Bases{static_cast<std::uint32_t>(rng() % 0x8000) * 512U,
                                        static_cast<std::uint32_t>(rng() % 0x40000) * 64U};
            // Rounds 0 to 3 keep the standard CRC start value; later rounds use a random one.
            const auto init = static_cast<std::uint16_t>(round < 4 ? kPageCrcInit : rng());
            const std::uint16_t crc = pageref::Crc(raw.data(), n, init);
            // The reference syndrome XORs the data part over its base with the spare head over the
            // spare base.
            const std::uint32_t syndrome =
                pageref::Syndrome(raw.data(), small_page::kDataSize, bases.data) ^
                pageref::Syndrome(raw.data() + small_page::kDataSize, n - small_page::kDataSize,
                                  bases.spare);
            // Both head words are always loaded in full; only headBytes of them may affect the
            // result.
            const small_page::SpareHead head = {
                bin::LoadLE<std::uint64_t>(raw.data() + small_page::kDataSize),
                bin::LoadLE<std::uint64_t>(raw.data() + small_page::kDataSize + 8)};
            const std::size_t headBytes = n - small_page::kDataSize;
            const small_page::Words dispatched =
                small_page::Compute(raw.data(), head, headBytes, bases, init);
            ASSERT_EQ(dispatched.crc, crc) << "length " << n;
            ASSERT_EQ(dispatched.syndrome, syndrome) << "round " << round;
            for (const auto& form : forms) {
                const small_page::Words got =
                    form.Function(raw.data(), head, headBytes, bases, init);
                ASSERT_EQ(got.crc, crc) << "form " << form.Name << " length " << n;
                ASSERT_EQ(got.syndrome, syndrome) << "form " << form.Name << " round " << round;
            }
        }
    }
}

}  // namespace
