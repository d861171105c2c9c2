#include "glo/SplitMix64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The first outputs of the reference splitmix64.c (Vigna) for seed 1234567, as published with
// it, and for seed 0; both recomputed with an independent transcription of the algorithm.
TEST(SplitMix64, KnownAnswers) {
    glo::SplitMix64_t g(1234567);
    for (const std::uint64_t expected :
         {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
          4593380528125082431ull, 16408922859458223821ull}) {
        EXPECT_EQ(g.Next(), expected);
    }
    EXPECT_EQ(glo::SplitMix64_t(0).Next(), 0xE220A8397B1DCDAFull);
}

// The steps to a range and to a chance are the project's own, so they are pinned too: any
// change to them changes every seeded fault sequence.
TEST(SplitMix64, RangeAndChanceStepsArePinned) {
    glo::SplitMix64_t range(42);
    std::vector<std::uint64_t> below;
    for (int i = 0; i < 5; ++i) {
        below.push_back(range.Below(1000));
    }
    EXPECT_EQ(below, (std::vector<std::uint64_t>{413, 291, 858, 764, 250}));

    glo::SplitMix64_t chance(42);
    std::vector<bool> hits;
    for (int i = 0; i < 8; ++i) {
        hits.push_back(chance.Chance(0.25));
    }
    EXPECT_EQ(hits, (std::vector<bool>{false, true, false, false, true, false, true, false}));
}

TEST(SplitMix64, EdgesOfTheSteps) {
    glo::SplitMix64_t g(5);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(g.Chance(0.0));
        EXPECT_TRUE(g.Chance(1.0));
        EXPECT_EQ(g.Below(1), 0u);
        EXPECT_LT(g.Below(3), 3u);
    }
    EXPECT_EQ(g.Below(0), 0u);
    // A bound above 2^63 draws again for the outputs below 2^64 mod bound.
    const std::uint64_t huge = (1ull << 63) + 1;
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(g.Below(huge), huge);
    }
}

}  // namespace
