// One card of a production run on a simulated programmer: the record of a card made, one
// that does not verify, and the corrections verify counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "RunFixture.h"
#include "app/CardJob.h"
#include "thr/Event.h"
#include "usb/device/Driver.h"

namespace apptest {
namespace {

using Progress_t = thr::PhasedProgress_t<usb::Phase_t>;

// A progress record that says when verifying has begun.
class WatchedProgress_t : public Progress_t {
public:
    // Latches to true on the first change seen in the VerifyingCard phase; nothing clears it, so
    // each round needs a new progress object.
    std::atomic<bool> verifying{false};

protected:
    void OnChange() override {
        if (PhaseLocked() == usb::Phase_t::VerifyingCard) {
            verifying = true;
        }
    }
};

// Flips one bit in each of the first `flips` raw pages read back once `armed` is set: as
// many single-bit read errors as seeded, each correctable.
class FlipDriver_t : public usb::Driver_t {
public:
    FlipDriver_t(std::shared_ptr<usb::Driver_t> inner, std::uint32_t rawPage)
        : inner_(std::move(inner)), rawPage_(rawPage) {}
    std::vector<usb::ProgrammerInfo_t> Enumerate() override { return inner_->Enumerate(); }
    std::unique_ptr<usb::DriverHandle_t> Open(const std::string& name,
                                              std::string& detail) override {
        // A failed inner open passes through as null, with its detail text. A successful one is
        // wrapped so that its reads can be altered.
        auto inner = inner_->Open(name, detail);
        return inner ? std::make_unique<Handle_t>(std::move(inner), *this) : nullptr;
    }

    // While null, reads pass unchanged. The test points it at the progress flag so that flips
    // start only once verifying has begun.
    const std::atomic<bool>* armed = nullptr;
    // flips is the number to seed. flipped counts the flips made over every read and handle, so
    // the limit holds across all calls.
    std::atomic<int> flips{0};
    std::atomic<int> flipped{0};

private:
    class Handle_t : public usb::DriverHandle_t {
    public:
        Handle_t(std::unique_ptr<usb::DriverHandle_t> inner, FlipDriver_t& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t& returned) override {
            const bool ok = inner_->Control(code, in, inSize, out, outSize, returned);
            // Only successful bulk reads are altered, and only after arming.
            if (ok && code == usb::kIoctlBulkRead && owner_.armed != nullptr && *owner_.armed) {
                auto* bytes = static_cast<std::uint8_t*>(out);
                // Walks whole raw pages only. With a 264-byte page and 600 bytes returned, pages
                // start at 0 and 264, and the partial tail from 528 is left alone.
                for (std::uint32_t at = 0; at + owner_.rawPage_ <= returned;
                     at += owner_.rawPage_) {
                    if (owner_.flipped >= owner_.flips) {
                        break;
                    }
                    // A data bit that differs from page to page.
                    bytes[at + 17 + owner_.flipped * 3 % 200] ^= 0x10;
                    ++owner_.flipped;
                }
            }
            return ok;
        }
        bool IsValid() const override { return inner_->IsValid(); }

    private:
        std::unique_ptr<usb::DriverHandle_t> inner_;
        FlipDriver_t& owner_;
    };

    std::shared_ptr<usb::Driver_t> inner_;
    std::uint32_t rawPage_;
};

class CardJobTest : public RunFixture {
protected:
    // Runs the job for the fixture's card with a repackaged update of `size` bytes.
    app::JobCard_t RunJob(std::shared_ptr<usb::Driver_t> driver, std::uint64_t size,
                          std::shared_ptr<Progress_t> progress = std::make_shared<Progress_t>(),
                          bool dryRun = false) {
        Progress_t building;
        // Building reports to its own progress, so the steps' progress, possibly the watched one,
        // sees only the card phases.
        built = app::BuildCheckedImage(MakeUpdateFile("update.vup", size), cancel, building, false);
        EXPECT_TRUE(built.Built()) << built.message;
        // The case's size of it: the steps write and verify that much.
        built.size = size;
        app::CardSteps_t setup;
        setup.driver = std::move(driver);
        setup.deviceName = deviceName;
        // Returns a reference to the member, so the fixture must outlive the job's use of the
        // image.
        setup.image = [this]() -> const app::CheckedImage_t& { return built; };
        setup.dryRun = dryRun;
        // Every confirmation is answered yes, so the job never waits for input.
        setup.ask = [](const char*) { return true; };
        setup.cancel = &cancel;
        setup.progress = std::move(progress);
        app::JobCard_t card;
        card.deviceName = deviceName;
        app::RunCardJob(setup, card);
        return card;
    }

    thr::Event_t cancel{true, false};
    app::CheckedImage_t built;
};

// 256-byte pages with 8 spare bytes on the fixture's card.
constexpr std::uint32_t kRawPage = 264;

TEST_F(CardJobTest, VerifyCountsExactlyTheBitFlipsSeeded) {
    // Blocks 7 and 300 start out bad. The checks below expect exactly these two to be skipped by
    // erase and listed in both tables.
    MakeCard({7, 300});
    // For 0, 1 and 9 seeded single-bit flips, verify must report exactly that many corrections
    // with no mismatch and result Ok.
    for (const int seeded : {0, 1, 9}) {
        SCOPED_TRACE(seeded);
        const auto progress = std::make_shared<WatchedProgress_t>();
        // A new flipper and progress for each round, since the flag latches and the counters are
        // never reset.
        const auto flipper = std::make_shared<FlipDriver_t>(sim, kRawPage);
        flipper->armed = &progress->verifying;
        flipper->flips = seeded;
        // 300000 bytes at 256 data bytes per page is about 1172 pages, far more than the nine
        // pages to flip.
        const app::JobCard_t card = RunJob(flipper, 300000, progress);
        EXPECT_EQ(card.result, app::Result_t::Ok) << card.message;
        EXPECT_EQ(flipper->flipped, seeded);
        EXPECT_EQ(card.corrections, static_cast<std::uint64_t>(seeded));
        EXPECT_EQ(card.bytesWritten, 300000u);
        EXPECT_EQ(card.bytesVerified, 300000u);
        EXPECT_FALSE(card.firstMismatch.has_value());
        // Every good block is erased; the table names the factory bad blocks before and after.
        ASSERT_TRUE(card.id && card.geometry && card.capacity);
        // Every block except the two that start out bad.
        EXPECT_EQ(card.blocksErased, card.geometry->BlocksPerChip() - 2u);
        EXPECT_EQ(card.badBlocksBefore, (std::vector<std::uint32_t>{7, 300}));
        EXPECT_EQ(card.badBlocksAfter, card.badBlocksBefore);
        std::vector<std::string> phases;
        // Collected in the map's own order, so the expected list checks both which phases ran and
        // their order.
        for (const auto& [name, seconds] : card.phaseSeconds) {
            phases.push_back(name);
        }
        EXPECT_EQ(phases,
                  (std::vector<std::string>{"inspect", "open", "erase", "write", "verify"}));
    }
}

TEST_F(CardJobTest, MismatchNamesTheFirstDifferingCardAddress) {
    MakeCard();
    hook->rawPageSize = kRawPage;
    hook->losePage = true;
    const app::JobCard_t card = RunJob(hook, 200000);
    EXPECT_EQ(card.result, app::Result_t::Mismatch);
    ASSERT_TRUE(card.firstMismatch.has_value());
    // ReadCard(at + 1) reads just up to the reported byte. Everything before it must match the
    // repackaged image, and the byte itself must differ, so the address is the first difference.
    const std::uint64_t at = *card.firstMismatch;
    const std::vector<std::uint8_t> image = Repackaged(folder + "/update.vup");
    const std::vector<std::uint8_t> onCard = ReadCard(at + 1);
    EXPECT_TRUE(std::equal(onCard.begin(), onCard.begin() + static_cast<std::ptrdiff_t>(at),
                           image.begin()));
    EXPECT_NE(onCard[at], image[at]);
    // Verify is expected to count fewer than all 200000 bytes once the mismatch is found.
    EXPECT_LT(card.bytesVerified, 200000u);
}

TEST_F(CardJobTest, DryRunChangesNothingAndSaysWhatARunWouldDo) {
    MakeCard();
    // Erase counts are taken before both dry runs and compared after them.
    const std::vector<std::uint32_t> before = Erases();
    for (const auto& [size, would] :
         {std::pair<std::uint64_t, app::Result_t>{100000, app::Result_t::Ok},
          std::pair<std::uint64_t, app::Result_t>{Capacity() + 1, app::Result_t::Failed}}) {
        const app::JobCard_t card = RunJob(hook, size, std::make_shared<Progress_t>(), true);
        EXPECT_EQ(card.result, app::Result_t::DryRun);
        EXPECT_EQ(card.wouldResult, would) << card.message;
        // Neither dry run writes anything.
        EXPECT_EQ(card.bytesWritten, 0u);
    }
    EXPECT_EQ(Erases(), before);
}

}  // namespace
}  // namespace apptest
