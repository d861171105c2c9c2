// What a destructive command checks before it touches a card: the card's content (the
// run's questions and refusal) and the file it is to write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "app/CardGuard.h"
#include "app/CardInput.h"
#include "app/VupFile.h"
#include "bin/ifstream.h"
#include "thr/Event.h"
#include "usb/Exception.h"
#include "usb/sim/CardFile.h"
#include "win/Error.h"

namespace apptest {
namespace {

using Questions = std::vector<std::string>;

// A destructive command's guard on cards holding each kind of image: only Yes to both
// questions lets map data go, only force lets a demo card go, and an unreadable image
// holds nothing left to protect.
TEST_F(RunFixture, GuardAsksForMapDataAndRefusesADemoCardUnlessForced) {
    struct Case_t {
        const char* name;
        bool image;
        bool demo;
        bool preprogrammed;
        std::vector<bool> answers;
        bool force;
        Questions asked;
        app::GuardOutcome_t outcome;
    };
    using O = app::GuardOutcome_t;
    const Case_t cases[] = {
        {"blank card", false, false, false, {}, false, {}, O::Proceed},
        {"ordinary image", true, false, false, {}, false, {}, O::Proceed},
        {"map data, No", true, false, true, {false}, false, {app::kAskPreprogrammed}, O::Declined},
        {"map data, Yes then No",
         true,
         false,
         true,
         {true, false},
         true,
         {app::kAskPreprogrammed, app::kAskReallyErase},
         O::Declined},
        {"map data, Yes twice",
         true,
         false,
         true,
         {true, true},
         false,
         {app::kAskPreprogrammed, app::kAskReallyErase},
         O::Proceed},
        {"demo", true, true, false, {}, false, {}, O::Refused},
        {"demo, forced", true, true, false, {}, true, {}, O::Proceed},
        {"demo with map data, Yes twice",
         true,
         true,
         true,
         {true, true},
         false,
         {app::kAskPreprogrammed, app::kAskReallyErase},
         O::Refused},
    };
    const thr::Event_t never(true, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCard();
        if (c.image) {
            app::UsbMediaImage_t image;
            image.demo = c.demo;
            image.imageFlags = c.preprogrammed ? 0 : 1;
            PutImage(image);
        }
        const auto content = app::InspectCardContent(*hook, deviceName, never, true);
        EXPECT_EQ(content.image, c.image);
        EXPECT_EQ(content.demo, c.demo);
        EXPECT_EQ(content.preprogrammed, c.preprogrammed);
        Questions asked;
        std::size_t next = 0;
        const auto outcome = app::GuardDestructive(
            content,
            [&](const char* question) {
                asked.emplace_back(question);
                return next < c.answers.size() && c.answers[next++];
            },
            c.force);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(outcome, c.outcome);
    }

    // Sector 0 beyond repair: the run reports the card unreadable, while an erase may go on.
    MakeCard();
    PutImage(app::UsbMediaImage_t{});
    {
        usb::sim::CardFile_t card(bench->CardPath("card"), true);
        card.FlipBit(0, 3);
        card.FlipBit(0, 900);
    }
    EXPECT_THROW(app::InspectCardContent(*hook, deviceName, never, false), usb::CardCorrupted_t);
    const auto content = app::InspectCardContent(*hook, deviceName, never, true);
    EXPECT_TRUE(content.unreadable);
    EXPECT_EQ(app::GuardDestructive(
                  content, [](const char*) { return false; }, false),
              O::Proceed);
}

// Real NAND shows bit flips in erased pages: a freshly erased card with one in every page
// is still a blank card to the run.
TEST_F(RunFixture, ErasedCardWithOneFlippedBitPerPageTakesAMake) {
    MakeCard({9});
    {
        usb::sim::CardFile_t card(bench->CardPath("card"), true);
        const std::uint64_t pages = card.Design().PagesPerBlock * card.Design().BlocksPerChip;
        const std::uint32_t bits = (card.Design().DataSize + card.Design().SpareSize) * 8;
        for (std::uint64_t page = 0; page < pages; ++page) {
            if (!card.IsBadBlock(card.BlockOfPage(page))) {
                card.FlipBit(page, static_cast<std::uint32_t>(page * 7919 % bits));
            }
        }
    }
    const std::string data = MakeUpdateFile("update.vup", 40000);
    const Outcome_t o = Run(data);
    EXPECT_TRUE(o.boxes.empty()) << o.Texts()[0];
    EXPECT_TRUE(o.done);
    EXPECT_EQ(ReadCard(Repackaged(data).size()), Repackaged(data));
    EXPECT_EQ(Violations(), 0u);
}

class CardInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("CW_TEST_TMP");
        dir = std::filesystem::path(root != nullptr ? root : "/tmp") /
              ("card-input-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string Fifo() {
        const std::string path = (dir / "fifo").string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    std::filesystem::path dir;
};

// Each input a card command cannot use is refused with its reason before the card is
// touched; none of them may block (a FIFO without a writer would).
TEST_F(CardInputTest, UnusableInputsAreRefusedWithTheirReason) {
    using U = app::CardInputUse_t;
    std::vector<std::uint8_t> update(3000, 0x5A);
    std::fill(update.begin() + 512, update.begin() + 1024, 0);
    std::vector<std::uint8_t> tableData = update;
    tableData[700] = 1;
    const std::string fifo = Fifo();
    const std::string empty = File("empty.vup", {});
    const std::string good = File("good.vup", update);
    const std::string bad = File("table.vup", tableData);
    const std::string shortFile = File("short.vup", std::vector<std::uint8_t>(600, 0));
    const std::string missing = (dir / "missing.vup").string();
    struct Case_t {
        std::string path;
        U use;
        std::string message;
    };
    const Case_t cases[] = {
        {good, U::Write, ""},
        {good, U::Verify, ""},
        {shortFile, U::Write, ""},
        {bad, U::Verify, ""},
        {missing, U::Write, "Unable to open the data file: " + missing},
        {fifo, U::Write, "The data file is not a regular file: " + fifo},
        {"/dev/zero", U::Verify, "The data file is not a regular file: /dev/zero"},
        {empty, U::Write,
         "The data file is empty: " + empty +
             "\nThere is nothing to write (the erase command erases a card)."},
        {empty, U::Verify, "The data file is empty: " + empty + "\nThere is nothing to compare."},
        {bad, U::Write,
         "The data file holds data in bytes 512 to 1023: " + bad +
             "\nThe card keeps its bad block table there and cannot store these bytes (update "
             "files built by Cardwright are always zero there)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(app::CheckCardInput(c.path, c.use, 512, 512), c.message);
    }

    // The streams under the card commands and the update file refuse a FIFO at once too.
    EXPECT_FALSE(bin::ifstream(fifo).good());
    try {
        app::VupFile_t file(fifo, win::kGenericRead, win::kOpenExisting);
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const win::FileError_t& e) {
        EXPECT_EQ(e.ErrorCode(), win::kErrorSeekOnDevice);
    }
}

}  // namespace
}  // namespace apptest
