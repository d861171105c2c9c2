// The simulated programmer: firmware answers, NAND rules, violations and faults.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "SimBenchFixture.h"
#include "usb/Exception.h"
#include "usb/card/EraseFailed.h"
#include "usb/card/IdentifyCard.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/FaultDriver.h"
#include "usb/device/ProgrammerList.h"

namespace {

using usb::sim::Violation_t;
using Bytes = std::vector<std::uint8_t>;

// Card 0xEA: 256 data + 8 spare bytes a page, 16 pages a block, 512 blocks a chip.
constexpr std::uint32_t kData = 256;
// A raw page is data plus spare, 256 + 8 bytes; transfers carry raw pages.
constexpr std::uint32_t kRaw = 264;
// Addresses count data bytes only, so a block spans 16 * 256 = 4096 address units. For example,
// block 7 starts at 28672.
constexpr std::uint32_t kBlock = 16 * kData;
// The simulator checks these cycle counts; the misuse case that passes 4 expects WrongCycles.
constexpr std::uint8_t kCycles = 3;
constexpr std::uint8_t kEraseCycles = 2;

Bytes RawPage(std::uint8_t fill) {
    return Bytes(kRaw, fill);
}

class SimProgrammer : public usbtest::SimBenchFixture {
protected:
    void SetUp() override {
        SimBenchFixture::SetUp();
        AttachProgrammer(0);
        // The card has two chips of 512 blocks each. Blocks 7 and 600 are bad, and block 600 falls
        // on chip 1.
        InsertNewCard(0, "small", 0xEC, 0xEA, 2, {7, 600});
    }

    void WriteRaw(usb::DataCardDevice_t& d, std::uint8_t chip, std::uint32_t address,
                  const Bytes& raw) {
        // The page length argument is the data size, even though each page sent carries kRaw
        // bytes.
        d.StartWrite(chip, address, kCycles, kData);
        std::uint32_t count = 0;
        // The length of `raw` must be a whole number of kRaw pages, or the write records a
        // PartialPage violation.
        d.BulkWrite(usb::kPipeOut, raw.data(), static_cast<std::uint32_t>(raw.size()), count);
        EXPECT_EQ(count, raw.size());
        d.EndWrite();
    }

    Bytes ReadRaw(usb::DataCardDevice_t& d, std::uint8_t chip, std::uint32_t address,
                  std::uint32_t length) {
        Bytes out(length);
        d.StartRead(chip, address, kCycles, kData, true);
        std::uint32_t count = 0;
        d.BulkRead(usb::kPipeIn, out.data(), length, count);
        EXPECT_EQ(count, length);
        d.EndRead();
        return out;
    }

    // Rereads the card file on each call, so it returns every violation recorded so far, in order.
    std::vector<Violation_t> ViolationKinds() {
        std::vector<Violation_t> kinds;
        for (const auto& v : ViolationsOf("small")) {
            kinds.push_back(v.Kind);
        }
        return kinds;
    }
};

TEST_F(SimProgrammer, AnswersCardIdAndDescription) {
    AttachProgrammer(5, std::string(64, 'D'));
    auto empty = OpenProgrammer(5);
    // With no card, the id is all zero, and identifying the card throws.
    EXPECT_EQ(empty->GetCardId(), (usb::CardId_t{0, 0, 0, 0}));
    EXPECT_THROW(usb::IdentifyCard(*empty), usb::DataCardMissing_t);
    EXPECT_EQ(empty->GetDescription(), std::string(64, 'D'));

    auto device = OpenProgrammer(0);
    // Maker, device and chip count as inserted, then the Present flag.
    EXPECT_EQ(device->GetCardId(), (usb::CardId_t{0xEC, 0xEA, 2, 1}));
    EXPECT_EQ(device->GetDescription(), "Test HS Card Programmer Software Version 1.0");
    // 256-byte pages give a PageShift of 8.
    EXPECT_EQ(usb::IdentifyCard(*device).Geometry.PageShift, 8);
}

TEST_F(SimProgrammer, ProgramOnlyClearsBitsAndEraseRestoresOnes) {
    auto d = OpenProgrammer(0);
    EXPECT_EQ(ReadRaw(*d, 1, 0, kRaw), RawPage(0xFF));
    WriteRaw(*d, 1, 0, RawPage(0xF0));
    EXPECT_EQ(ReadRaw(*d, 1, 0, kRaw), RawPage(0xF0));
    EXPECT_TRUE(ViolationKinds().empty());

    WriteRaw(*d, 1, 0, RawPage(0x3C));
    // Programming ANDs the bytes in, so 0xF0 & 0x3C = 0x30. Programming a page twice without an
    // erase records ProgramTwice.
    EXPECT_EQ(ReadRaw(*d, 1, 0, kRaw), RawPage(0x30));
    EXPECT_EQ(ViolationKinds(), std::vector<Violation_t>{Violation_t::ProgramTwice});

    // The arguments are chip, address, erase cycles, block count and block size.
    d->EraseBlocks(1, 0, kEraseCycles, 1, kBlock);
    d->AwaitAck(1, 0);
    EXPECT_EQ(ReadRaw(*d, 1, 0, kRaw), RawPage(0xFF));
    WriteRaw(*d, 1, 0, RawPage(0x12));
    EXPECT_EQ(ReadRaw(*d, 1, 0, kRaw), RawPage(0x12));
    // A program after an erase adds no new violation.
    EXPECT_EQ(ViolationKinds().size(), 1u);
    // Chip 1's block 0 is card-wide block 512.
    const auto counters = InspectCard("small")->Counters(512);
    EXPECT_EQ(counters.Erases, 1u);
    // Two programs come before the erase and one after. The reads counted are the five ReadRaw
    // calls on this page.
    EXPECT_EQ(counters.Programs, 3u);
    EXPECT_EQ(counters.Reads, 5u);
}

TEST_F(SimProgrammer, ReadsRunOnIntoFollowingPagesAndPastTheChipEndAsErased) {
    auto d = OpenProgrammer(0);
    Bytes three;
    for (std::uint8_t fill : {0x11, 0x22, 0x33}) {
        const auto page = RawPage(fill);
        three.insert(three.end(), page.begin(), page.end());
    }
    WriteRaw(*d, 0, kData, three);  // pages 1 to 3 in one request

    // A 320-byte transfer unit: page 1 then the first 56 bytes of page 2; the next read goes on.
    d->StartRead(0, kData, kCycles, kData, true);
    Bytes first(320), second(320);
    std::uint32_t count = 0;
    // 320 = 264 + 56. The second read takes the other 208 bytes of page 2 and 112 of page 3, so
    // 640 bytes in all.
    d->BulkRead(usb::kPipeIn, first.data(), 320, count);
    d->BulkRead(usb::kPipeIn, second.data(), 320, count);
    d->EndRead();
    Bytes expected(three.begin(), three.begin() + 640);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, expected);

    // A chip is 512 blocks * 4096 = 2 << 20 address units, so this is its last page. The 320-byte
    // read runs 56 bytes past the end.
    const std::uint32_t lastPage = (2u << 20) - kData;
    Bytes tail = ReadRaw(*d, 0, lastPage, 320);
    EXPECT_EQ(tail, Bytes(320, 0xFF));
    EXPECT_TRUE(ViolationKinds().empty());
}

TEST_F(SimProgrammer, OneAcknowledgementPerErasedBlock) {
    auto d = OpenProgrammer(0);
    // Three blocks from block 2, so blocks 2, 3 and 4.
    d->EraseBlocks(0, 2 * kBlock, kEraseCycles, 3, kBlock);
    for (std::uint32_t ordinal = 0; ordinal < 3; ++ordinal) {
        d->AwaitAck(0, ordinal);
    }
    auto card = InspectCard("small");
    for (std::uint32_t block : {2u, 3u, 4u}) {
        EXPECT_EQ(card->Counters(block).Erases, 1u);
    }
    // Block 5 stays untouched, which shows the count is honoured.
    EXPECT_EQ(card->Counters(5).Erases, 0u);
    try {
        // Only three blocks were erased, so a fourth acknowledgement fails with error code 31 and
        // records a Protocol violation.
        d->AwaitAck(0, 3);
        FAIL() << "an acknowledgement came from nowhere";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 31u);
    }
    EXPECT_EQ(ViolationKinds(), std::vector<Violation_t>{Violation_t::Protocol});
}

TEST_F(SimProgrammer, RecordsEveryMisuse) {
    auto d = OpenProgrammer(0);
    struct Case_t {
        const char* what;
        std::function<void()> misuse;
        Violation_t expected;
    } cases[] = {
        {"erase a bad block",
         [&] {
             // It fails its erase, as real NAND does: "BlKf" for the block.
             d->EraseBlocks(0, 7 * kBlock, kEraseCycles, 1, kBlock);
             // The failure shows up on the acknowledgement, not on the erase request.
             EXPECT_THROW(d->AwaitAck(0, 0), usb::EraseFailed_t);
         },
         Violation_t::EraseBadBlock},
        {"program a bad block", [&] { WriteRaw(*d, 0, 7 * kBlock, RawPage(0)); },
         Violation_t::ProgramBadBlock},
        {"wrong page length",
         [&] {
             // The page length 512 does not match the card's 256.
             d->StartRead(0, 0, kCycles, 512, true);
             d->EndRead();
         },
         Violation_t::Misaligned},
        {"wrong block size", [&] { d->EraseBlocks(0, 0, kEraseCycles, 1, 2 * kBlock); },
         Violation_t::Misaligned},
        {"chip beyond the card",
         [&] {
             // The card has chips 0 and 1 only.
             d->StartRead(2, 0, kCycles, kData, true);
             d->EndRead();
         },
         Violation_t::OutOfRange},
        {"page beyond the chip",
         [&] {
             // 2 << 20 is the first address past chip 0's end.
             d->StartWrite(0, 2u << 20, kCycles, kData);
             d->EndWrite();
         },
         Violation_t::OutOfRange},
        {"wrong address cycles",
         [&] {
             d->StartRead(0, 0, 4, kData, true);
             d->EndRead();
         },
         Violation_t::WrongCycles},
        {"partial page left",
         [&] {
             // Block 10 is a good block, so only the half page is wrong.
             d->StartWrite(0, 10 * kBlock, kCycles, kData);
             std::uint32_t count = 0;
             const Bytes half(kRaw / 2, 0);
             d->BulkWrite(usb::kPipeOut, half.data(), kRaw / 2, count);
             d->EndWrite();
         },
         Violation_t::PartialPage},
        {"read without a request",
         [&] {
             Bytes out(kRaw);
             std::uint32_t count = 0;
             // No StartRead is open, so the read throws.
             EXPECT_THROW(d->BulkRead(usb::kPipeIn, out.data(), kRaw, count),
                          usb::EzUsbDeviceError_t);
         },
         Violation_t::Protocol},
    };
    // The cases run in order against the same card. Each must add exactly one violation, and it
    // must be of the expected kind.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        c.misuse();
        const auto kinds = ViolationKinds();
        ASSERT_EQ(kinds.size(), seen + 1) << c.what;
        EXPECT_EQ(kinds.back(), c.expected) << c.what;
        seen = kinds.size();
    }
}

TEST_F(SimProgrammer, BadBlocksReadUnreliablyWithoutViolationAndKeepNothing) {
    auto d = OpenProgrammer(0);
    const auto first = ReadRaw(*d, 0, 7 * kBlock, kRaw);
    const auto again = ReadRaw(*d, 0, 7 * kBlock, kRaw);
    // Reads of a bad block differ from one another, yet they are not violations.
    EXPECT_NE(first, again);
    EXPECT_TRUE(ViolationKinds().empty());
    // Card-wide block 600 is block 88 of chip 1.
    WriteRaw(*d, 1, 88 * kBlock, RawPage(0x00));
    // A program into bad block 600 does not keep the zeros.
    EXPECT_NE(ReadRaw(*d, 1, 88 * kBlock, kRaw), RawPage(0x00));
}

TEST_F(SimProgrammer, BlockedTransferIsReleasedByAbortFromAnotherThread) {
    usb::sim::Faults_t faults;
    // With HangAfter at 1, the worker's bulk read blocks until it is aborted.
    faults.HangAfter = 1;
    SetFaults(0, faults);
    // The worker opens its own handle on the fixture's driver, so it shares `cancel` with the
    // test.
    auto worker = std::async(std::launch::async, [this] {
        auto d = OpenProgrammer(0);
        d->StartRead(0, 0, kCycles, kData, true);
        Bytes out(kRaw);
        std::uint32_t count = 0;
        try {
            d->BulkRead(usb::kPipeIn, out.data(), kRaw, count);
        } catch (const glo::Terminate_t&) {
            return std::string("terminated");
        } catch (const usb::EzUsbDeviceError_t& e) {
            return "device error " + std::to_string(e.ErrorCode());
        }
        return std::string("completed");
    });
    // Let the worker block, then cancel it the way the progress watcher does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // `cancel` is set before aborting, so the worker expects Terminate_t rather than a device
    // error. The next test leaves it unset and gets error 995.
    cancel.Set();
    thr::Event_t never(true, false);
    // The aborter has its own event that is never set, so its AbortPipes calls are not cancelled
    // themselves.
    usb::EzUsbDevice_t aborter(*driver, never, usb::ProgrammerDeviceName(0));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Aborts every 30 ms until the worker finishes, in case an abort lands before the read blocks.
    // It gives up after 10 s.
    while (worker.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the transfer stayed blocked";
        aborter.AbortPipes();
    }
    EXPECT_EQ(worker.get(), "terminated");
    // Casts the fixture's driver to FaultDriver_t to read its per-programmer counts; exactly one
    // hang is expected.
    EXPECT_EQ(std::static_pointer_cast<usb::FaultDriver_t>(driver)
                  ->Counts(usb::ProgrammerDeviceName(0))
                  .Hangs,
              1u);
}

TEST_F(SimProgrammer, AbortedTransferWithoutCancellationIsError995) {
    usb::sim::Timing_t timing;
    timing.Enabled = true;
    // The erase would take a minute, so AwaitAck stays waiting until it is aborted.
    timing.EraseMicros = 60'000'000;  // an erase that would take a minute
    SetTiming(0, timing);
    auto d = OpenProgrammer(0);
    d->EraseBlocks(0, kBlock, kEraseCycles, 1, kBlock);
    auto waiter = std::async(std::launch::async, [&] {
        try {
            d->AwaitAck(0, 0);
        } catch (const usb::EzUsbDeviceError_t& e) {
            return e.ErrorCode();
        }
        return 0u;
    });
    thr::Event_t never(true, false);
    usb::EzUsbDevice_t aborter(*driver, never, usb::ProgrammerDeviceName(0));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiter.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        aborter.AbortPipes();
    }
    // `cancel` was never set here, so the aborted wait fails with device error 995.
    EXPECT_EQ(waiter.get(), 995u);
}

TEST_F(SimProgrammer, VanishesAfterItsRequestCount) {
    usb::sim::Faults_t faults;
    // Three GetCardId calls succeed. The fourth fails with code 2 and "Handle: Invalid", and
    // reopening fails the same way.
    faults.VanishAfter = 3;
    SetFaults(0, faults);
    auto d = OpenProgrammer(0);
    d->GetCardId();
    d->GetCardId();
    d->GetCardId();
    try {
        d->GetCardId();
        FAIL() << "still there";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 2u);
        EXPECT_NE(std::string(e.what()).find("Handle: Invalid"), std::string::npos);
    }
    try {
        OpenProgrammer(0);
        FAIL() << "reopened a vanished programmer";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 2u);
    }
}

TEST_F(SimProgrammer, PowerCutKeepsExactlyTheOperationsBeforeIt) {
    usb::sim::Faults_t faults;
    // In a three-page write, the first two page programs are kept and the third page stays erased.
    faults.PowerCutAfter = 2;
    SetFaults(0, faults);
    auto d = OpenProgrammer(0);
    Bytes pages(3 * kRaw, 0x00);
    d->StartWrite(0, 0, kCycles, kData);
    std::uint32_t count = 0;
    try {
        d->BulkWrite(usb::kPipeOut, pages.data(), 3 * kRaw, count);
        FAIL() << "the power held";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 2u);
    }
    auto card = InspectCard("small");
    Bytes stored(3 * kRaw);
    card->ReadPages(0, 3, stored.data());
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 2 * kRaw), Bytes(2 * kRaw, 0x00));
    EXPECT_EQ(Bytes(stored.begin() + 2 * kRaw, stored.end()), RawPage(0xFF));
}

// A cut inside a page program leaves a share of its bits programmed; a cut inside a block
// erase leaves a share of the zero bits still zero. The same seed tears the same bits.
TEST_F(SimProgrammer, PowerCutInsideAnOperationTearsItAndReplaysWithTheSeed) {
    // Counts the zero bits as the one bits of each complemented byte. For example, a page of 0x0F
    // bytes gives 0.5.
    const auto zeroShare = [](const Bytes& page) {
        std::size_t zeros = 0;
        for (std::uint8_t b : page) {
            zeros += static_cast<std::size_t>(__builtin_popcount(static_cast<std::uint8_t>(~b)));
        }
        return static_cast<double>(zeros) / (8.0 * static_cast<double>(page.size()));
    };
    // Puts a new card in programmer 0 in place of the last one. The fresh driver stands in for a
    // new process over the changed config.
    const auto tornProgram = [&](const std::string& card) {
        InsertNewCard(0, card, 0xEC, 0xEA, 2, {7, 600});
        driver = NewDriver();
        usb::sim::Faults_t faults;
        faults.PowerCutAfter = 2;
        // The cut comes halfway through the third page program. Seed 11 fixes which bits are torn.
        faults.PowerCutPoint = 0.5;
        faults.Seed = 11;
        SetFaults(0, faults);
        auto d = OpenProgrammer(0);
        const Bytes pages(3 * kRaw, 0x00);
        d->StartWrite(0, 0, kCycles, kData);
        std::uint32_t count = 0;
        EXPECT_THROW(d->BulkWrite(usb::kPipeOut, pages.data(), 3 * kRaw, count),
                     usb::EzUsbDeviceError_t);
        Bytes stored(3 * kRaw);
        InspectCard(card)->ReadPages(0, 3, stored.data());
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 2 * kRaw), Bytes(2 * kRaw, 0x00));
        return Bytes(stored.begin() + 2 * kRaw, stored.end());
    };
    const Bytes torn = tornProgram("torn-a");
    // A share near the 0.5 cut point: more than 0.3 and less than 0.7.
    EXPECT_GT(zeroShare(torn), 0.3);
    EXPECT_LT(zeroShare(torn), 0.7);
    // A second card with the same seed tears exactly the same bits.
    EXPECT_EQ(tornProgram("torn-b"), torn);

    // Blocks 1 and 2 hold a programmed page; the power fails inside the erase of block 2.
    driver = NewDriver();
    // Clears the faults. Programmer 0 still holds "torn-b", the last card inserted.
    SetFaults(0, usb::sim::Faults_t{});
    {
        auto d = OpenProgrammer(0);
        WriteRaw(*d, 0, kBlock, RawPage(0x00));
        WriteRaw(*d, 0, 2 * kBlock, RawPage(0x00));
    }
    driver = NewDriver();
    usb::sim::Faults_t faults;
    // In a two-block erase from block 1, the erase of block 1 completes and the erase of block 2
    // is cut halfway.
    faults.PowerCutAfter = 1;
    faults.PowerCutPoint = 0.5;
    SetFaults(0, faults);
    auto d = OpenProgrammer(0);
    EXPECT_THROW(
        {
            d->EraseBlocks(0, kBlock, kEraseCycles, 2, kBlock);
            d->AwaitAck(0, 0);
            d->AwaitAck(0, 1);
        },
        usb::EzUsbDeviceError_t);
    auto card = InspectCard("torn-b");
    Bytes page(kRaw);
    // Page 16 starts block 1, whose erase completed.
    card->ReadPages(16, 1, page.data());
    EXPECT_EQ(page, RawPage(0xFF));
    // Page 32 starts block 2, the torn erase, so about half its zero bits stay zero.
    card->ReadPages(32, 1, page.data());
    EXPECT_GT(zeroShare(page), 0.3);
    EXPECT_LT(zeroShare(page), 0.7);
    // Page 33 was never programmed, so it reads all ones even after the torn erase.
    card->ReadPages(33, 1, page.data());
    EXPECT_EQ(page, RawPage(0xFF));
}

TEST_F(SimProgrammer, ReadDisturbancesFlipOneBitAndReplayWithTheSeed) {
    usb::sim::Faults_t faults;
    // A rate of 1.0 disturbs every page read.
    faults.ReadDisturbRate = 1.0;
    faults.Seed = 42;
    SetFaults(0, faults);
    auto readTwice = [this] {
        auto d = OpenProgrammer(0);
        d->GetCardId();  // tells the fault layer the card's page size
        // Four pages read twice gives eight page reads. The card is fresh and erased, so every
        // zero bit is a flip.
        auto a = ReadRaw(*d, 0, 0, 4 * kRaw);
        auto b = ReadRaw(*d, 0, 0, 4 * kRaw);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto first = readTwice();
    for (std::size_t page = 0; page < 8; ++page) {
        int flipped = 0;
        for (std::size_t i = page * kRaw; i < (page + 1) * kRaw; ++i) {
            flipped += __builtin_popcount(static_cast<std::uint8_t>(~first[i]));
        }
        EXPECT_EQ(flipped, 1) << "page " << page;
    }
    // A new process (here: a fresh driver) with the same seed sees the same disturbances.
    driver = NewDriver();
    // A fresh driver with the same seed must give the same eight pages.
    EXPECT_EQ(readTwice(), first);
}

TEST_F(SimProgrammer, AnotherUserOfTheProgrammerIsRefused) {
    auto mine = OpenProgrammer(0);
    auto second = OpenProgrammer(0);  // several handles in one process are fine
    EXPECT_EQ(second->GetCardId().Present, 1);

    // Another driver instance holds its own lock, like another process would.
    const auto other = NewDriver();
    try {
        // The second driver is refused with code 32 and the "in use" message.
        OpenProgrammer(*other, 0);
        FAIL() << "opened a programmer in use";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 32u);
        EXPECT_NE(std::string(e.what()).find("is in use by another process"), std::string::npos);
    }
    mine.reset();
    second.reset();
    // Once both handles of the first driver are released, the other driver may open the
    // programmer.
    EXPECT_NO_THROW(OpenProgrammer(*other, 0));
}

TEST_F(SimProgrammer, ResetEndsTheOpenRequest) {
    auto d = OpenProgrammer(0);
    d->StartRead(0, 0, kCycles, kData, true);
    // The reset closes the open read, so the StartWrite that follows is not a protocol violation.
    d->ResetDevice();
    d->StartWrite(0, 0, kCycles, kData);  // no request is open any more
    d->EndWrite();
    EXPECT_TRUE(ViolationKinds().empty());
}

TEST(SimCardFile, LargeCardsCostLittleDisk) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/usb-large.card";
    std::remove(path.c_str());
    // Four 1 GiB chips of 2048-byte pages.
    usb::sim::CardFile_t::Create(path, usb::sim::CardFile_t::DesignForCard(0xAD, 0xD3, 4));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(static_cast<std::uint64_t>(st.st_size), 4ull << 30);
    // st_blocks counts 512-byte units. Over 4 GiB of apparent size, but less than 1 MiB on disk.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1ull << 20);
    usb::sim::CardFile_t card(path, true);
    Bytes page(2112);
    card.ReadPages(card.TotalPages() - 1, 1, page.data());
    // A never-written page reads erased. 2112 is 2048 data bytes plus a 64-byte spare.
    EXPECT_EQ(page, Bytes(2112, 0xFF));
    card.FlipBit(card.TotalPages() - 1, 8 * 2048);  // bit 0 of the first spare byte
    card.ReadPages(card.TotalPages() - 1, 1, page.data());
    // The flip turns the erased 0xFF into 0xFE.
    EXPECT_EQ(page[2048], 0xFE);
    std::remove(path.c_str());
}

}  // namespace

namespace {

TEST(SimBench, FirstUseMakesTheDefaultBench) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/usb-first-use/bench";
    // Starts from a missing folder, so the driver must make the bench itself.
    std::filesystem::remove_all(folder);
    {
        usb::sim::SimDriver_t driver(folder);
        thr::Event_t cancel(true, false);
        // The new bench lists exactly one programmer, which holds a card with a description.
        EXPECT_EQ(usb::ListProgrammers(driver), std::vector<std::string>{"\\\\.\\vlmr1200-0"});
        usb::DataCardDevice_t device(driver, cancel, "\\\\.\\vlmr1200-0");
        EXPECT_EQ(device.GetCardId(), (usb::CardId_t{0x98, 0x75, 2, 1}));
        EXPECT_NE(device.GetDescription().find("HS Card Programmer"), std::string::npos);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
