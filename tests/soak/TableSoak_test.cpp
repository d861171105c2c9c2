// The bad block table under power cuts inside its own page programs and under two-bit flips
// in its pages, on cards of 512- and 2048-byte pages with up to 2% of their blocks bad. After
// each run the card is opened again by a new process; it must either list every factory bad
// block, or report its table damaged and refuse to be changed without writing a byte. A card
// whose table is trusted is then erased and must see no NAND rule broken.
//
//   CW_TABLE_SOAK_RUNS (default 60) runs take the seeds CW_TABLE_SOAK_SEED (default 1)
//   upwards; one run replays alone with CW_TABLE_SOAK_RUNS=1 CW_TABLE_SOAK_SEED=<seed>.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "thr/PhasedProgress.h"
#include "usb/SimBenchFixture.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/DataCard.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"

namespace {

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Flip_t {
    bool inCopy = false;  // the parked copy's table page, else block 0's
    std::uint32_t bits[2] = {0, 0};
};

struct Plan_t {
    std::uint8_t device = 0x73;  // 0x73: 512-byte pages; 0xF1: 2048-byte pages
    std::vector<std::uint32_t> bad;
    std::uint64_t cutAfter = 0;  // 0: no power cut
    double point = 0;
    std::uint64_t seed = 1;
    std::vector<Flip_t> flips;

    std::string Describe() const {
        std::ostringstream s;
        s << (device == 0x73 ? "512-byte pages" : "2048-byte pages") << ", " << bad.size()
          << " bad blocks";
        if (cutAfter != 0) {
            s << ", power cut after " << cutAfter << " at " << point;
        }
        for (const Flip_t& f : flips) {
            s << ", bits " << f.bits[0] << " and " << f.bits[1] << " of "
              << (f.inCopy ? "the copy" : "block 0");
        }
        return s.str();
    }
};

// Erasing a card runs: erase of the spare block (1), program of the copy's table page (2),
// erase of block 0 (3), program of block 0's table page (4), then the other blocks: cuts
// fall on the table's own operations, most of them late in a page program, where a torn
// page is hardest to tell from a sound one.
Plan_t PlanFor(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Plan_t p;
    p.device = random() % 2 == 0 ? 0x73 : 0xF1;
    const std::uint32_t blocks = 1024;
    std::set<std::uint32_t> bad;
    // Blocks low on the card often, so the copy moves away from block 1.
    for (std::uint64_t n = random() % (blocks / 50 + 1); bad.size() < n;) {
        bad.insert(1 + static_cast<std::uint32_t>(random() % (random() % 3 == 0 ? 8 : blocks - 1)));
    }
    p.bad.assign(bad.begin(), bad.end());
    if (random() % 5 != 0) {
        p.cutAfter = 1 + random() % 5;
        const auto kind = random() % 4;
        p.point = kind == 0   ? 0.0
                  : kind == 1 ? std::uniform_real_distribution<>(0.01, 0.95)(random)
                              : std::uniform_real_distribution<>(0.95, 0.999)(random);
    }
    p.seed = random();
    if (p.cutAfter == 0 || random() % 3 == 0) {
        // The record's first bytes hold the flips that matter most; a third land anywhere in
        // the page, spare area included.
        const std::uint32_t raw = p.device == 0x73 ? 528 : 2112;
        Flip_t f;
        f.inCopy = random() % 3 == 0;
        for (auto& bit : f.bits) {
            bit = static_cast<std::uint32_t>(random() % 3 == 0
                                                 ? random() % (raw * 8)
                                                 : random() % ((8 + 2 * p.bad.size() + 6) * 8));
        }
        p.flips.push_back(f);
    }
    return p;
}

class TableSoak : public usbtest::SimBenchFixture {
protected:
    using Progress_t = usb::DataCard_t::RunProgress_t;

    std::unique_ptr<usb::DataCard_t> Open(bool leaveCard) {
        driver = NewDriver();
        return usb::DataCard_t::OpenCard(*driver, cancel, usb::ProgrammerDeviceName(0), {},
                                         leaveCard);
    }
    std::vector<std::uint8_t> Raw() {
        const auto file = InspectCard("card");
        std::vector<std::uint8_t> raw(file->TotalPages() * file->RawPageSize());
        file->ReadPages(0, static_cast<std::uint32_t>(file->TotalPages()), raw.data());
        return raw;
    }

    // One run; the broken invariants, empty when they held.
    std::vector<std::string> OneRun(const Plan_t& plan, bool& trusted) {
        std::vector<std::string> broken;
        AttachProgrammer(0);
        InsertNewCard(0, "card", 0x98, plan.device, 1, plan.bad);
        {
            // The factory list, as the card's preparer writes it into block 0.
            usb::sim::CardFile_t file(bench->CardPath("card"), true);
            usb::sim::WriteInitialTable(file, plan.bad);
        }
        usb::sim::Faults_t faults;
        faults.PowerCutAfter = plan.cutAfter;
        faults.PowerCutPoint = plan.point;
        faults.Seed = plan.seed;
        SetFaults(0, faults);
        try {
            auto card = Open(false);
            Progress_t progress;
            card->EraseCard(progress);
        } catch (const std::exception&) {
            // The cut ends the erase; what it left is checked below.
        }
        SetFaults(0, {});
        const auto design = InspectCard("card")->Design();
        const std::uint32_t pagesPerBlock = design.PagesPerBlock;
        // The table area is the second page of a block on both kinds of card.
        const std::uint32_t tablePage = 1;
        std::uint32_t spare = 1;
        while (std::count(plan.bad.begin(), plan.bad.end(), spare) != 0) {
            ++spare;
        }
        for (const Flip_t& f : plan.flips) {
            usb::sim::CardFile_t file(bench->CardPath("card"), true);
            const std::uint64_t page = (f.inCopy ? spare * pagesPerBlock : 0) + tablePage;
            file.FlipBit(page, f.bits[0]);
            file.FlipBit(page, f.bits[1]);
        }

        const std::set<std::uint16_t> factory(plan.bad.begin(), plan.bad.end());
        const auto before = Raw();
        trusted = false;
        try {
            auto card = Open(true);
            trusted = card->Table().Trusted();
            if (trusted && card->Table().BadBlocks() != factory) {
                broken.push_back("a trusted table lost or gained blocks: it lists " +
                                 std::to_string(card->Table().Count()));
            }
        } catch (const std::exception& e) {
            broken.push_back(std::string("the card does not open for looking: ") + e.what());
        }
        if (Raw() != before) {
            broken.push_back("opening for looking wrote to the card");
        }
        if (!broken.empty()) {
            return broken;
        }
        if (!trusted) {
            try {
                auto card = Open(false);
                broken.push_back("a card with an untrusted table opened for changing");
            } catch (const usb::BbtDamaged_t&) {
            } catch (const std::exception& e) {
                broken.push_back(std::string("opening for changing: ") + e.what());
            }
            if (Raw() != before) {
                broken.push_back("a card with an untrusted table was written to");
            }
            return broken;
        }
        try {
            auto card = Open(false);
            Progress_t progress;
            card->EraseCard(progress);
            if (card->Table().BadBlocks() != factory) {
                broken.push_back("the erase changed the table");
            }
        } catch (const std::exception& e) {
            broken.push_back(std::string("the erase after the fault failed: ") + e.what());
        }
        if (!ViolationsOf("card").empty()) {
            broken.push_back("the card saw a NAND rule broken");
        }
        return broken;
    }
};

TEST_F(TableSoak, CutsAndFlipsNeverLoseAFactoryBadBlock) {
    const std::uint64_t runs = EnvNumber("CW_TABLE_SOAK_RUNS", 60);
    const std::uint64_t first = EnvNumber("CW_TABLE_SOAK_SEED", 1);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t failed = 0;
    std::uint64_t untrusted = 0;
    std::uint64_t cuts = 0;
    std::uint64_t flips = 0;
    std::uint64_t large = 0;
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
        TearDown();
        SetUp();
        const Plan_t plan = PlanFor(seed);
        cuts += plan.cutAfter != 0 ? 1 : 0;
        flips += plan.flips.empty() ? 0 : 1;
        large += plan.device == 0xF1 ? 1 : 0;
        bool trusted = false;
        const auto broken = OneRun(plan, trusted);
        untrusted += trusted ? 0 : 1;
        if (!broken.empty()) {
            ++failed;
            std::string all;
            for (const auto& b : broken) {
                all += "\n  " + b;
            }
            ADD_FAILURE() << "table soak run with seed " << seed << " (" << plan.Describe()
                          << ") broke:" << all << "\nreplay: CW_TABLE_SOAK_SEED=" << seed
                          << " CW_TABLE_SOAK_RUNS=1 test_soak --gtest_filter=TableSoak.*";
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "table soak: %llu runs from seed %llu in %.1f s (%llu with 2048-byte pages, "
        "%llu power cuts, %llu with flipped bits): %llu reported the table damaged, "
        "%llu broke an invariant\n",
        static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first), seconds,
        static_cast<unsigned long long>(large), static_cast<unsigned long long>(cuts),
        static_cast<unsigned long long>(flips), static_cast<unsigned long long>(untrusted),
        static_cast<unsigned long long>(failed));
}

}  // namespace
