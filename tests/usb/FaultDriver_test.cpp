// The fault layer around the simulator and around a backend without a power gate.

#include "usb/device/FaultDriver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimBenchFixture.h"
#include "glo/Exception.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/ProgrammerList.h"
#include "usb/support/RecordingDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each raw page is 528 bytes: 512 data bytes followed by 16 spare bytes, so the 64-page buffers
// hold 64 × 528 = 33,792 bytes.
constexpr std::uint32_t kData = 512;
constexpr std::uint32_t kRaw = 528;
constexpr std::uint8_t kCycles = 3;

class FaultDriver : public usbtest::SimBenchFixture {
protected:
    // Every test starts with programmer 0 attached and a new card whose codes FindGeometry knows.
    // The seed test relies on that card reading back as all 0xFF.
    void SetUp() override {
        SimBenchFixture::SetUp();
        AttachProgrammer(0);
        InsertNewCard(0, "card", 0x98, 0x75);
    }

    // The simulator in this process with the fault layer around it.
    std::shared_ptr<usb::FaultDriver_t> Compose(const usb::FaultPlan_t& plan) {
        // Each call builds a new simulator driver and fault layer over the fixture's bench folder.
        // Fault counts therefore start from zero for each call, while all sessions share the card
        // contents.
        return std::make_shared<usb::FaultDriver_t>(
            std::make_shared<usb::sim::SimDriver_t>(benchFolder), plan);
    }

    // What one session sees: the card id, then 64 raw pages read from chip 0.
    struct Outcome_t {
        Bytes pages;
        usb::FaultCounts_t counts;
        // The defaulted equality compares pages and counts together, so one EXPECT_EQ shows that a
        // seed replays both the bytes and the tally.
        bool operator==(const Outcome_t&) const = default;
    };
    Outcome_t ReadSession(const usb::FaultPlan_t& plan) {
        const auto faults = Compose(plan);
        Outcome_t outcome;
        {
            // The device lives only in this scope, so it is closed before the counts are read.
            auto device = OpenProgrammer(*faults, 0);
            device->GetCardId();
            outcome.pages.resize(64 * kRaw);
            device->StartRead(0, 0, kCycles, kData, true);
            std::uint32_t count = 0;
            // Two reads of 32 raw pages each fill the buffer; the second writes at the 32-page
            // offset.
            device->BulkRead(usb::kPipeIn, outcome.pages.data(), 32 * kRaw, count);
            device->BulkRead(usb::kPipeIn, outcome.pages.data() + 32 * kRaw, 32 * kRaw, count);
            device->EndRead();
        }
        outcome.counts = faults->Counts(usb::ProgrammerDeviceName(0));
        return outcome;
    }
};

TEST_F(FaultDriver, OneSeedReplaysTheSameFaults) {
    usb::FaultPlan_t plan;
    plan.ReadDisturbRate = 0.25;
    plan.Seed = 20261216;
    const Outcome_t first = ReadSession(plan);
    EXPECT_EQ(ReadSession(plan), first);

    // Each disturbed page of the erased card arrives with exactly one bit flipped.
    std::uint64_t flippedPages = 0;
    for (std::size_t page = 0; page < 64; ++page) {
        int flipped = 0;
        for (std::size_t i = page * kRaw; i < (page + 1) * kRaw; ++i) {
            // The erased card reads 0xFF, so the bits set in the complement are exactly the bits
            // flipped on the way.
            flipped += __builtin_popcount(static_cast<std::uint8_t>(~first.pages[i]));
        }
        EXPECT_LE(flipped, 1) << "page " << page;
        flippedPages += static_cast<std::uint64_t>(flipped);
    }
    EXPECT_EQ(first.counts.BitFlips, flippedPages);
    // A quarter of 64 pages averages 16 disturbed pages. The bounds allow 5 to 31, loose enough
    // for chance, but the check still fails when almost none or nearly all are disturbed.
    EXPECT_GT(flippedPages, 4u);
    EXPECT_LT(flippedPages, 32u);
    // Five requests: GetCardId, StartRead, the two BulkReads and EndRead.
    EXPECT_EQ(first.counts.Requests, 5u);

    plan.Seed += 1;
    // Another seed gives another pattern of flips.
    EXPECT_NE(ReadSession(plan).pages, first.pages);
    // The card itself keeps its data.
    EXPECT_EQ(ReadSession(usb::FaultPlan_t{}).pages, Bytes(64 * kRaw, 0xFF));
}

TEST_F(FaultDriver, APlannedAcknowledgementArrivesGarbledOnce) {
    usb::FaultPlan_t plan;
    // Only the second acknowledgement is garbled; the first and third arrive intact.
    plan.GarbleAck = 2;
    const auto faults = Compose(plan);
    const auto geometry = usb::FindGeometry(0x98, 0x75).Get();
    {
        auto device = OpenProgrammer(*faults, 0);
        device->GetCardId();
        device->EraseBlocks(0, 0, geometry.EraseCycles, 3, geometry.BlockSize());
        device->AwaitAck(0, 0);
        // The card layer cannot read the second one: not a failure it expects.
        EXPECT_THROW(device->AwaitAck(0, 1), glo::Exception_t);
        // The third acknowledgement succeeds, so the garbling happened once.
        device->AwaitAck(0, 2);
    }
    const auto counts = faults->Counts(usb::ProgrammerDeviceName(0));
    EXPECT_EQ(counts.Garbled, 1u);
    // Five requests: GetCardId, EraseBlocks and the three AwaitAck calls, the garbled one
    // included.
    EXPECT_EQ(counts.Requests, 5u);
}

struct KindCase_t {
    const char* name;
    usb::FaultPlan_t plan;
    int failingRequest;  // the first of the session's GetCardId calls that fails (0: none)
    std::uint32_t error;
    // Expected tallies, in FaultCounts_t's member order. In each row the leading value equals the
    // calls made up to and including the failing one: 5, 4, 2, 5.
    usb::FaultCounts_t counts;
};

TEST_F(FaultDriver, EachKindFailsItsRequestAndIsCounted) {
    // Builds a default plan and lets the given setter change it, so each row names only the fields
    // it sets.
    auto plan = [](auto set) {
        usb::FaultPlan_t p;
        set(p);
        return p;
    };
    // VanishAfter = 3 lets three calls through and fails the fourth. With FailError unset, the
    // third row expects code 31; the last row sets 21 itself.
    const KindCase_t cases[] = {
        {"none", {}, 0, 0, {5, 0, 0, 0, 0, 0, 0}},
        {"vanish after 3", plan([](auto& p) { p.VanishAfter = 3; }), 4, 2, {4, 0, 0, 1, 0, 0, 0}},
        {"request 2 fails", plan([](auto& p) { p.FailRequest = 2; }), 2, 31, {2, 0, 0, 0, 0, 1, 0}},
        {"request 5 fails with 21",
         plan([](auto& p) {
             p.FailRequest = 5;
             p.FailError = 21;
         }),
         5,
         21,
         {5, 0, 0, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = Compose(c.plan);
        int failed = 0;
        std::uint32_t error = 0;
        {
            auto device = OpenProgrammer(*faults, 0);
            // The loop stops at the first failure, so no call follows it; failed stays 0 when all
            // five calls succeed.
            for (int i = 1; i <= 5 && failed == 0; ++i) {
                try {
                    device->GetCardId();
                } catch (const usb::EzUsbDeviceError_t& e) {
                    failed = i;
                    error = e.ErrorCode();
                }
            }
        }
        EXPECT_EQ(failed, c.failingRequest);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(faults->Counts(usb::ProgrammerDeviceName(0)), c.counts);
    }
}

TEST_F(FaultDriver, AVanishedProgrammerIsNeitherListedNorOpened) {
    usb::FaultPlan_t plan;
    // The programmer vanishes after one request: the first GetCardId passes and the second fails.
    plan.VanishAfter = 1;
    const auto faults = Compose(plan);
    {
        auto device = OpenProgrammer(*faults, 0);
        device->GetCardId();
        EXPECT_THROW(device->GetCardId(), usb::EzUsbDeviceError_t);
    }
    // After the vanish the layer hides the programmer from the list as well.
    EXPECT_TRUE(usb::DescribeProgrammers(*faults).empty());
    try {
        OpenProgrammer(*faults, 0);
        FAIL() << "opened a vanished programmer";
    } catch (const usb::EzUsbDeviceError_t& e) {
        // Opening fails with code 2, the same code the vanish row above expects from its failing
        // request.
        EXPECT_EQ(e.ErrorCode(), 2u);
    }
}

// A backend without a power gate loses the bulk write or erase request at the cut instead.
TEST_F(FaultDriver, PowerCutWithoutAGateFailsTheRequestAtTheCut) {
    auto recording = std::make_shared<usbtest::RecordingDriver_t>();
    // Naming the programmer as present lets OpenProgrammer find it on the recording backend.
    recording->present = {usb::ProgrammerDeviceName(0)};
    usb::FaultPlan_t plan;
    // The power is cut after two requests: the erase and the first bulk write pass, and the second
    // bulk write is the one cut.
    plan.PowerCutAfter = 2;
    usb::FaultDriver_t faults(recording, plan);
    auto device = OpenProgrammer(faults, 0);
    const Bytes page(kRaw, 0);
    std::uint32_t count = 0;
    device->EraseBlocks(0, 0, 2, 1, 16384);
    device->BulkWrite(usb::kPipeOut, page.data(), kRaw, count);
    // A snapshot of what reached the backend, so the size check below shows the cut write never
    // got there.
    const auto reached = recording->requests.size();
    try {
        device->BulkWrite(usb::kPipeOut, page.data(), kRaw, count);
        FAIL() << "the power held";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 2u);
    }
    EXPECT_EQ(recording->requests.size(), reached);
    EXPECT_EQ(faults.Counts(usb::ProgrammerDeviceName(0)).PowerCuts, 1u);
}

TEST_F(FaultDriver, TheSimulatorBackendKeepsCountsForTheBench) {
    usb::sim::Faults_t faults;
    faults.FailRequest = 1;
    // Here the faults are scripted into the simulator through the bench rather than through
    // FaultDriver_t. FailRequest = 1 fails only the first call, so the second GetCardId succeeds.
    SetFaults(0, faults);
    {
        auto device = OpenProgrammer(0);
        EXPECT_THROW(device->GetCardId(), usb::EzUsbDeviceError_t);
        device->GetCardId();
    }
    // The counts are loaded from the bench after the device is closed. IsSet is checked first,
    // since the result may be empty.
    const auto counts = bench->LoadFaultCounts(0);
    ASSERT_TRUE(counts.IsSet());
    EXPECT_EQ(counts.Get().Requests, 2u);
    EXPECT_EQ(counts.Get().Scripted, 1u);
}

}  // namespace
