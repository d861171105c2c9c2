// The simulated card file against a plain model of NAND pages: programming ANDs bytes in,
// erasing brings whole blocks back to 0xFF, a flipped bit stays until the next erase. Files
// with and without the kept-pages map must behave alike.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "usb/sim/CardFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Per process: the instances of a parameterised test may run side by side.
std::string TempPath(const char* name) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::to_string(::getpid()) + "-" + name;
}

// 256 + 8 byte pages, four to a block (a block is half a byte of the bitmaps), 64 blocks.
usb::sim::CardDesign_t SmallDesign() {
    usb::sim::CardDesign_t d;
    d.Maker = 0x01;
    d.Device = 0x02;
    d.DataSize = 256;
    d.SpareSize = 8;
    d.PagesPerBlock = 4;
    d.BlocksPerChip = 64;
    return d;
}

// Rewrites the version field of a blank card file: a blank file of the newer layout is a
// valid blank file of the older one (every raw byte is a hole either way).
void SetVersion(const std::string& path, std::uint32_t version) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(version), 0, 0, 0};
    ASSERT_EQ(::pwrite(fd, le, 4, usb::sim::kOffVersion), 4);
    ::close(fd);
}

class SimCardFileModel : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SimCardFileModel, RandomProgramsErasesAndFlipsMatchTheModel) {
    const std::string path = TempPath("usb-model.card");
    std::remove(path.c_str());
    usb::sim::CardFile_t::Create(path, SmallDesign());
    SetVersion(path, GetParam());
    usb::sim::CardFile_t card(path, true);
    const std::uint32_t raw = card.RawPageSize();
    const auto pages = static_cast<std::uint32_t>(card.TotalPages());
    Bytes model(static_cast<std::size_t>(pages) * raw, 0xFF);

    std::mt19937 random(GetParam());
    for (int step = 0; step < 600; ++step) {
        const std::uint32_t page = random() % pages;
        switch (random() % 4) {
            case 0:
            case 1: {  // program a run of pages, some of them already programmed
                const std::uint32_t count = 1 + random() % std::min<std::uint32_t>(9, pages - page);
                Bytes data(static_cast<std::size_t>(count) * raw);
                for (auto& b : data) {
                    b = static_cast<std::uint8_t>(random() | random());  // mostly ones
                }
                card.ProgramPages(page, count, data.data());
                for (std::size_t i = 0; i < data.size(); ++i) {
                    model[static_cast<std::size_t>(page) * raw + i] &= data[i];
                }
                break;
            }
            case 2: {  // erase a run of blocks
                const std::uint32_t first = page / 4;
                const std::uint32_t count = 1 + random() % std::min<std::uint32_t>(5, 64 - first);
                card.EraseBlocks(first, count);
                std::fill(model.begin() + static_cast<std::ptrdiff_t>(first) * 4 * raw,
                          model.begin() + static_cast<std::ptrdiff_t>(first + count) * 4 * raw,
                          0xFF);
                break;
            }
            default: {
                const std::uint32_t bit = random() % (raw * 8);
                card.FlipBit(page, bit);
                model[static_cast<std::size_t>(page) * raw + bit / 8] ^=
                    static_cast<std::uint8_t>(1u << (bit % 8));
                break;
            }
        }
        if (step % 50 == 49) {
            Bytes all(model.size());
            card.ReadPages(0, pages, all.data());
            ASSERT_EQ(all, model) << "after step " << step;
        }
    }
    // A run of pages read from the middle of mixed erased and programmed blocks.
    Bytes part(static_cast<std::size_t>(37) * raw);
    card.ReadPages(11, 37, part.data());
    EXPECT_EQ(part, Bytes(model.begin() + 11 * raw, model.begin() + 48 * raw));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Versions, SimCardFileModel,
                         testing::Values(usb::sim::kCardVersion,
                                         usb::sim::kCardVersionWithoutKept));

TEST(SimCardFile, EraseMarksPagesNotProgrammedOnlyInItsBlocks) {
    const std::string path = TempPath("usb-marks.card");
    std::remove(path.c_str());
    usb::sim::CardFile_t::Create(path, SmallDesign());
    usb::sim::CardFile_t card(path, true);
    for (std::uint64_t p = 0; p < 24; ++p) {
        card.MarkProgrammed(p);
    }
    card.EraseBlocks(1, 3);  // pages 4 to 15
    for (std::uint64_t p = 0; p < 24; ++p) {
        EXPECT_EQ(card.IsProgrammed(p), p < 4 || p >= 16) << "page " << p;
    }
    std::remove(path.c_str());
}

}  // namespace
