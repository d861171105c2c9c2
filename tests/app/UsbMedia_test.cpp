// The card medium against the simulated card's per-block counters: which blocks are read,
// erased and programmed, when, and how often, and which cache keeps which block.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "UsbMediaFixture.h"
#include "app/UsbMediaLost.h"
#include "glo/Exception.h"

namespace apptest {
namespace {

using Changes_t = std::vector<std::string>;

class UsbMediaTest : public UsbMediaFixture {
protected:
    void SetUp() override {
        UsbMediaFixture::SetUp();
        MakeCard();
    }

    static void Touch(app::UsbMedia_t& m, std::uint32_t block, std::uint32_t offset = 0) {
        std::uint8_t byte = 0;
        m.Seek(block * kBlock + offset);
        ASSERT_EQ(m.Read(&byte, 1), 1u);
    }
    static void Poke(app::UsbMedia_t& m, std::uint32_t block, std::uint8_t value) {
        m.Seek(block * kBlock + 7);
        m.Write(&value, 1);
    }
    // Blocks 1..60 looked up `times` times each, round by round: the large cache is full,
    // every entry with that count, block 1 the oldest arrival.
    static void FillFrequent(app::UsbMedia_t& m, unsigned times) {
        for (unsigned t = 0; t < times; ++t) {
            for (std::uint32_t b = 1; b <= 60; ++b) {
                Touch(m, b);
            }
        }
    }
    static std::string Read(std::uint32_t block) { return Change(block, kPagesPerBlock, 0, 0); }
    static std::string Written(std::uint32_t block) { return Change(block, 0, 1, kPagesPerBlock); }
};

TEST_F(UsbMediaTest, ReadsEachBlockOnceWhileItStaysInMemory) {
    auto m = OpenMedium(true);
    auto before = AllCounters();
    Touch(*m, 0);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Read(0)});

    before = AllCounters();
    Touch(*m, 0, 100);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});

    // Two bytes across the boundary of blocks 2 and 3: each block read once.
    before = AllCounters();
    std::uint8_t two[2] = {0, 0};
    m->Seek(3 * kBlock - 1);
    EXPECT_EQ(m->Read(two, 2), 2u);
    EXPECT_EQ(m->Position(), 3 * kBlock + 1);
    EXPECT_EQ(Changes(before, AllCounters()), (Changes_t{Read(2), Read(3)}));
    EXPECT_EQ(two[0], 0xFF);
    EXPECT_EQ(two[1], 0xFF);

    m->Seek(0);
    std::uint8_t none = 0x5A;
    EXPECT_EQ(m->Read(&none, 0), 0u);
    EXPECT_EQ(none, 0x5A);
    EXPECT_EQ(m->Position(), 0u);
}

TEST_F(UsbMediaTest, FullLargeCacheDisplacesTheOldestOfTheLeastUsed) {
    auto m = OpenMedium(false);
    Poke(*m, 1, 0x11);  // block 1: count 1, dirty, the oldest arrival
    for (std::uint32_t b = 2; b <= 60; ++b) {
        Touch(*m, b);
    }
    auto before = AllCounters();
    Touch(*m, 61);  // count 1, not below the least resident count: it displaces block 1
    EXPECT_EQ(Changes(before, AllCounters()), (Changes_t{Written(1), Read(61)}));
    EXPECT_TRUE(m->IsInFrequentCache(61 * kBlock));
    EXPECT_FALSE(m->IsInFrequentCache(1 * kBlock));
    EXPECT_FALSE(m->IsInRecentCache(1 * kBlock));

    // Block 2 is still in memory; block 1 is read anew and, with count 2, displaces the
    // next oldest of count 1 (block 3), which was never changed and is not written.
    before = AllCounters();
    Touch(*m, 2);
    Touch(*m, 1);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Read(1)});
    EXPECT_TRUE(m->IsInFrequentCache(1 * kBlock));
    EXPECT_FALSE(m->IsInFrequentCache(3 * kBlock));

    before = AllCounters();
    m.Reset();
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});

    // The change made before the eviction reached the card.
    auto again = OpenMedium(true);
    std::uint8_t byte = 0;
    again->Seek(kBlock + 7);
    again->Read(&byte, 1);
    EXPECT_EQ(byte, 0x11);
}

TEST_F(UsbMediaTest, DeclinedBlocksGoToTheSmallCacheAndNeverMoveUp) {
    auto m = OpenMedium(true);
    FillFrequent(*m, 2);
    auto before = AllCounters();
    Touch(*m, 70);  // count 1, below every resident count 2
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Read(70)});
    EXPECT_TRUE(m->IsInRecentCache(70 * kBlock));
    EXPECT_FALSE(m->IsInFrequentCache(70 * kBlock));
    for (std::uint32_t b = 1; b <= 60; ++b) {
        EXPECT_TRUE(m->IsInFrequentCache(b * kBlock)) << b;
    }

    // Served from the small cache (count 2, 3), it is not offered to the large one again.
    before = AllCounters();
    Touch(*m, 70);
    Touch(*m, 70);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});
    EXPECT_TRUE(m->IsInRecentCache(70 * kBlock));
    EXPECT_FALSE(m->IsInFrequentCache(70 * kBlock));

    // Pushed out by four newer blocks, its next use reads it again and offers it with
    // count 4, which displaces the oldest entry of count 2: block 1.
    for (std::uint32_t b = 71; b <= 74; ++b) {
        Touch(*m, b);
    }
    EXPECT_FALSE(m->IsInRecentCache(70 * kBlock));
    before = AllCounters();
    Touch(*m, 70);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Read(70)});
    EXPECT_TRUE(m->IsInFrequentCache(70 * kBlock));
    EXPECT_FALSE(m->IsInFrequentCache(1 * kBlock));
}

TEST_F(UsbMediaTest, FifthBlockInTheSmallCacheDisplacesTheLeastRecentlyUsed) {
    auto m = OpenMedium(false);
    FillFrequent(*m, 3);
    Poke(*m, 101, 0x22);  // dirty, in the small cache
    Touch(*m, 100);
    Touch(*m, 102);
    Touch(*m, 103);
    Touch(*m, 100);  // most recent again; 101 is now the least recently used
    Touch(*m, 101, 9);
    Touch(*m, 102);  // order, oldest first: 103, 100, 101, 102

    auto before = AllCounters();
    Touch(*m, 104);
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Read(104)});
    EXPECT_FALSE(m->IsInRecentCache(103 * kBlock));

    before = AllCounters();
    Touch(*m, 105);  // displaces 100
    Touch(*m, 106);  // displaces the dirty 101: erased and programmed once
    EXPECT_EQ(Changes(before, AllCounters()), (Changes_t{Written(101), Read(105), Read(106)}));
    for (std::uint32_t b : {102u, 104u, 105u, 106u}) {
        EXPECT_TRUE(m->IsInRecentCache(b * kBlock)) << b;
    }

    before = AllCounters();
    m.Reset();
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});
}

TEST_F(UsbMediaTest, DestructionWritesEachChangedBlockOnceAndCleanOnesNever) {
    auto m = OpenMedium(false);
    std::vector<std::uint8_t> data(3 * kBlock + 100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::uint32_t at = 7 * kBlock + 33;  // blocks 7 to 10
    m->Seek(at);
    m->Write(data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(m->Position(), at + data.size());
    Touch(*m, 20);
    Poke(*m, 8, 0x44);  // a block changed twice is still written once
    data[kBlock - 33 + 7] = 0x44;

    std::vector<std::uint8_t> back(data.size());
    m->Seek(at);
    EXPECT_EQ(m->Read(back.data(), static_cast<std::uint32_t>(back.size())), back.size());
    EXPECT_EQ(back, data);

    auto before = AllCounters();
    m.Reset();
    EXPECT_EQ(Changes(before, AllCounters()),
              (Changes_t{Written(7), Written(8), Written(9), Written(10)}));

    auto again = OpenMedium(true);
    std::vector<std::uint8_t> stored(data.size() + 2);
    again->Seek(at - 1);
    again->Read(stored.data(), static_cast<std::uint32_t>(stored.size()));
    EXPECT_EQ(stored.front(), 0xFF);
    EXPECT_EQ(stored.back(), 0xFF);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 1, stored.end() - 1), data);
}

TEST_F(UsbMediaTest, WriteOnReadOnlyMediumAssertsAndChangesNothing) {
    auto m = OpenMedium(true);
    EXPECT_TRUE(m->IsReadOnly());
    EXPECT_EQ(m->GetName(), deviceName);
    m->Seek(3 * kBlock);
    const std::uint8_t byte = 0;
    auto before = AllCounters();
    EXPECT_THROW(m->Write(&byte, 1), glo::Assert_t);
    EXPECT_EQ(m->Position(), 3 * kBlock);
    EXPECT_FALSE(m->IsInFrequentCache(3 * kBlock));
    m.Reset();
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});
}

TEST_F(UsbMediaTest, FlushWritesChangedBlocksOnceAndKeepsThem) {
    auto m = OpenMedium(false);
    Poke(*m, 5, 0x55);
    Touch(*m, 6);
    auto before = AllCounters();
    m->Flush();
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{Written(5)});
    before = AllCounters();
    Touch(*m, 5);
    m->Flush();
    m.Reset();
    EXPECT_EQ(Changes(before, AllCounters()), Changes_t{});
}

TEST_F(UsbMediaTest, FlushReportsWriteBacksThatFailed) {
    usb::sim::Faults_t faults;
    faults.PowerCutAfter = 1;  // the power fails during the first write-back
    SetFaults(faults);

    // A block dropped from the small cache that cannot be written back is reported by the
    // next Flush, once.
    {
        auto m = OpenMedium(false);
        FillFrequent(*m, 2);
        Poke(*m, 100, 0x66);
        for (std::uint32_t b = 101; b <= 104; ++b) {
            Touch(*m, b);  // the last one drops block 100; the reads themselves succeed
        }
        EXPECT_FALSE(m->IsInRecentCache(100 * kBlock));
        try {
            m->Flush();
            ADD_FAILURE() << "no report of the lost block";
        } catch (const app::UsbMediaLost_t& e) {
            EXPECT_EQ(e.Count(), 1u);
            EXPECT_EQ(e.FirstAddress(), 100 * kBlock);
            EXPECT_NE(std::string(e.what()).find("could not be written back"), std::string::npos);
        }
        EXPECT_NO_THROW(m->Flush());
    }
}

TEST_F(UsbMediaTest, FlushRaisesTheCardErrorOfABlockInMemory) {
    usb::sim::Faults_t faults;
    faults.PowerCutAfter = 1;
    SetFaults(faults);
    // Flush raises the card's error and keeps the block changed; destruction tries again
    // and does not raise.
    auto m = OpenMedium(false);
    Poke(*m, 5, 0x55);
    EXPECT_ANY_THROW(m->Flush());
    EXPECT_NO_THROW(m.Reset());
}

// A reserve byte in the table makes the capacity end inside the last block: the medium
// reads and writes that block's whole pages below the capacity, so every byte up to the
// last whole page is usable, and the card is never asked for more.
TEST_F(UsbMediaFixture, LastBlockCutByTheCapacityIsUsableUpToItsLastWholePage) {
    MakeCard(16);
    constexpr std::uint32_t kCard = 8u << 20;
    constexpr std::uint32_t kLast = kCard / kBlock - 1;
    {
        auto m = OpenMedium(false);
        ASSERT_EQ(m->GetSize(), kCard - 16);
        auto before = AllCounters();
        std::uint8_t byte = 0;
        m->Seek(kCard - 16 - 1);
        EXPECT_EQ(m->Read(&byte, 1), 1u);
        EXPECT_EQ(byte, 0xFF);
        EXPECT_EQ(Changes(before, AllCounters()),
                  Changes_t{Change(kLast, kPagesPerBlock - 1, 0, 0)});

        const std::uint8_t value = 0x77;
        m->Seek(kCard - 600);
        m->Write(&value, 1);
        before = AllCounters();
        m->Flush();
        EXPECT_EQ(Changes(before, AllCounters()),
                  Changes_t{Change(kLast, 0, 1, kPagesPerBlock - 1)});
    }
    auto m = OpenMedium(true);
    std::uint8_t byte = 0;
    m->Seek(kCard - 600);
    m->Read(&byte, 1);
    EXPECT_EQ(byte, 0x77);
}

}  // namespace
}  // namespace apptest
