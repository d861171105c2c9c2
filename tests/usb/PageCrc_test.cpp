/*
 * Checks every CRC-16 form against the bit-by-bit pageref::Crc: the nibble form, the dispatched
 * PageCrc, and each table form this processor runs. Inputs are the nine-digit check string, random
 * lengths and start values, every length near a small page's CRC region, and a region followed by
 * its own stored CRC, which must give zero.
 */
#include "usb/page/PageCrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "usb/support/PageForms.h"
#include "usb/support/PageReference.h"

namespace {

using Form = std::uint16_t (*)(const std::uint8_t*, std::size_t, std::uint16_t);

// The literal form, the dispatched one and every form of the table this processor runs.
const std::vector<std::pair<std::string, Form>>& Forms() {
    // A static built on the first call, so every test walks the same list.
    static const std::vector<std::pair<std::string, Form>> forms = [] {
        // The dispatched entry is a captureless lambda that converts to the plain Form pointer and
        // passes the start value through to PageCrc.
        std::vector<std::pair<std::string, Form>> all = {
            {"nibble", &usb::crc16::Nibble},
            {"dispatched", [](const std::uint8_t* d, std::size_t n, std::uint16_t c) {
                 return usb::PageCrc(d, n, c);
             }}};
        for (const auto& form : pageforms::RunnableForms("crc", usb::crc16::Forms())) {
            all.emplace_back(form.Name, form.Function);
        }
        return all;
    }();
    return forms;
}

TEST(PageCrc, CheckValueOfEveryForm) {
    const char* text = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    // 0x6F91 is the expected CRC of the nine ASCII digits from start value 0xFFFF, and every form
    // must reach it.
    EXPECT_EQ(pageref::Crc(p, 9), 0x6F91);
    for (const auto& [name, form] : Forms()) {
        EXPECT_EQ(form(p, 9, 0xFFFF), 0x6F91) << name;
    }
}

TEST(PageCrc, EveryFormMatchesTheBitwiseFormOnRandomInput) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(2200);
    for (std::size_t n = 0; n < 700; ++n) {
        // The first 300 runs take every length from 0 to 299, empty input included; the later runs
        // take random lengths up to 2199.
        const std::size_t len = n < 300 ? n : rng() % data.size();
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        const auto init = static_cast<std::uint16_t>(rng());
        const std::uint16_t want = pageref::Crc(data.data(), len, init);
        for (const auto& [name, form] : Forms()) {
            ASSERT_EQ(form(data.data(), len, init), want) << name << " length " << len;
        }
    }
}

// Every length a small page's CRC region can have, and its neighbours.
TEST(PageCrc, EveryFormMatchesTheBitwiseFormAroundSmallPageLengths) {
    std::mt19937 rng(9);
    std::vector<std::uint8_t> data(600);
    for (std::size_t len = 500; len <= 540; ++len) {
        for (int round = 0; round < 8; ++round) {
            for (auto& b : data) {
                b = static_cast<std::uint8_t>(rng());
            }
            // Round 0 uses 0xFFFF, the start value of the check-value test; the other rounds use
            // random starts.
            const auto init = static_cast<std::uint16_t>(round == 0 ? 0xFFFF : rng());
            const std::uint16_t want = pageref::Crc(data.data(), len, init);
            for (const auto& [name, form] : Forms()) {
                ASSERT_EQ(form(data.data(), len, init), want) << name << " length " << len;
            }
        }
    }
}

TEST(PageCrc, RegionFollowedByItsStoredCrcGivesZero) {
    std::vector<std::uint8_t> data(514);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < 512; ++i) {
        data[i] = static_cast<std::uint8_t>(rng());
    }
    const std::uint16_t crc = usb::PageCrc(data.data(), 512);
    // The CRC is stored low byte first. Running over the data and the stored CRC together then
    // gives 0, so a reader can check a region in one pass.
    data[512] = static_cast<std::uint8_t>(crc);
    data[513] = static_cast<std::uint8_t>(crc >> 8);
    EXPECT_EQ(usb::PageCrc(data.data(), data.size()), 0);
}

}  // namespace
