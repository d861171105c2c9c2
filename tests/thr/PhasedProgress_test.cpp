/*
 * Checks a progress record in four ways. Progress_t keeps 64-bit current and total counts that
 * saturate rather than wrap. PhasedProgress_t adds a phase: each Begin resets the counts and
 * signals PhaseChanged, and the clock comes from a tick function, so the test can set time by
 * hand. The last test has one thread write while another waits on PhaseChanged and checks each
 * snapshot it reads.
 */
#include "thr/PhasedProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "usb/card/Phase.h"

namespace {

using Progress = thr::PhasedProgress_t<usb::Phase_t>;
using usb::Phase_t;

// A clock the test sets by hand; FakeTick is given to the constructor, so ElapsedMs and
// RemainingSeconds read this value.
std::atomic<std::uint32_t> fakeTick{0};
std::uint32_t FakeTick() {
    return fakeTick.load();
}

TEST(Progress, CountsAreClampedNeverWrapped) {
    struct Case {
        const char* name;
        std::uint64_t current, total;
        void (*op)(thr::Progress_t&);
        std::uint64_t wantCurrent, wantTotal;
    };
    // Traced: 950 + 100 stops at 1000; SetTotal(10) below a current of 20 lowers the total only to
    // 20; 5 plus the largest count would wrap to 4 but saturates; 5 << 30 shows counts are not cut
    // to 32 bits.
    const Case cases[] = {
        {"advance past total", 950, 1000, [](thr::Progress_t& p) { p.Advance(100); }, 1000, 1000},
        {"total below current", 20, 30, [](thr::Progress_t& p) { p.SetTotal(10); }, 20, 20},
        {"current above total", 0, 30, [](thr::Progress_t& p) { p.SetCurrent(31); }, 30, 30},
        {"advance by the largest count", 5, ~0ull, [](thr::Progress_t& p) { p.Advance(~0ull); },
         ~0ull, ~0ull},
        {"beyond 32 bits", 0, 6ull << 30, [](thr::Progress_t& p) { p.Advance(5ull << 30); },
         5ull << 30, 6ull << 30},
    };
    for (const auto& c : cases) {
        thr::Progress_t p;
        // The total is set first because SetCurrent clamps to it, as the third case shows.
        p.SetTotal(c.total);
        p.SetCurrent(c.current);
        c.op(p);
        EXPECT_EQ(p.Current(), c.wantCurrent) << c.name;
        EXPECT_EQ(p.Total(), c.wantTotal) << c.name;
    }
    EXPECT_EQ(thr::Progress_t::Clamp32(6ull << 30), 0xFFFFFFFFu);
    EXPECT_EQ(thr::Progress_t::Clamp32(1234), 1234u);
}

TEST(Progress, PercentOfLargeAndEmptyTotals) {
    thr::Progress_t p;
    EXPECT_EQ(p.Percent(), 0.0);
    p.SetTotal(8ull << 30);
    p.SetCurrent(2ull << 30);
    EXPECT_DOUBLE_EQ(p.Percent(), 25.0);
}

TEST(PhasedProgress, StartsInitializingAndBeginRestartsThePhase) {
    Progress progress;
    EXPECT_EQ(progress.GetPhase(), Phase_t::Initializing);
    EXPECT_EQ(progress.Total(), 0u);
    EXPECT_FALSE(progress.PhaseChanged().Wait(0));

    progress.Begin(Phase_t::ErasingCard, 4096);
    progress.Advance(4096);
    EXPECT_DOUBLE_EQ(progress.Percent(), 100.0);
    // Wait(0) polls without blocking, and a successful wait consumes the signal, so the later
    // checks see only the changes that follow.
    ASSERT_TRUE(progress.PhaseChanged().Wait(0));

    progress.Begin(Phase_t::TransferringData, 4096);
    progress.Begin(Phase_t::VerifyingCard, 4096);
    const auto snap = progress.Read();
    EXPECT_EQ(snap.phase, Phase_t::VerifyingCard);
    EXPECT_EQ(snap.current, 0u);
    EXPECT_EQ(snap.percent, 0.0);
    // Two phase changes before the reader woke wake it once.
    EXPECT_TRUE(progress.PhaseChanged().Wait(0));
    EXPECT_FALSE(progress.PhaseChanged().Wait(0));
}

TEST(PhasedProgress, RemainingTimeFromElapsedAndPercent) {
    struct Case {
        std::uint32_t startTick;
        std::uint32_t elapsedMs;
        std::uint64_t done, total;
        double wantSeconds;
    };
    // With 25 of 100 done after 10 s the whole phase takes 40 s, leaving 30; with 1 of 3 done
    // after 3000 ms, just under 6000 ms remain, which truncates to 5 s.
    const Case cases[] = {
        {1000, 10000, 25, 100, 30},
        {0xFFFFF000u, 10000, 25, 100, 30},  // the tick wraps during the phase
        {0, 10000, 100, 100, 0},
        {0, 999, 50, 100, 0},  // 999 ms left truncate to 0 s
        {0, 3000, 1, 3, 5},    // 5999.99... ms left
    };
    for (const auto& c : cases) {
        fakeTick = c.startTick;
        Progress progress(&FakeTick);
        progress.Begin(Phase_t::TransferringData, c.total);
        progress.SetCurrent(c.done);
        fakeTick = c.startTick + c.elapsedMs;
        // In the wrapping case the start tick plus 10000 passes zero, yet the elapsed time must
        // still read 10000.
        EXPECT_EQ(progress.ElapsedMs(), c.elapsedMs);
        EXPECT_EQ(progress.RemainingSeconds().Seconds(), c.wantSeconds) << c.startTick;
    }
    // Nothing done yet, or a tiny share done over a long time: a huge count, not overflow.
    EXPECT_GT(thr::RemainingSecondsFor(10000, 0.0), 1ull << 50);
    EXPECT_GT(thr::RemainingSecondsFor(0xFFFFFFFFu, 1e-300), 1ull << 50);
}

// The card worker writes the record while the dialog worker waits on PhaseChanged and reads.
// Each phase has its own total so the reader can tell a torn read.
TEST(PhasedProgress, OneThreadWritesAnotherReads) {
    Progress progress;
    // std::map iterates in Phase_t key order, so the writer begins the phases in that order and
    // the reader can require that the phase never goes back.
    const std::map<Phase_t, std::uint64_t> totals = {{Phase_t::BuildingUpdate, 1},
                                                     {Phase_t::ErasingCard, 2000},
                                                     {Phase_t::TransferringData, 30000},
                                                     {Phase_t::VerifyingCard, 40000},
                                                     {Phase_t::Finished, 0}};
    thr::Event_t stop(true, false);

    auto reader = std::async(std::launch::async, [&] {
        std::uint32_t lastPhase = 0;
        int torn = 0;
        for (;;) {
            thr::WaitOrStop(progress.PhaseChanged(), stop, 1000);
            const auto snap = progress.Read();
            if (static_cast<std::uint32_t>(snap.phase) < lastPhase || snap.current > snap.total ||
                (snap.phase != Phase_t::Initializing && snap.total != totals.at(snap.phase))) {
                ++torn;
            }
            lastPhase = static_cast<std::uint32_t>(snap.phase);
            if (snap.phase == Phase_t::Finished) {
                return torn;
            }
        }
    });
    for (const auto& [phase, total] : totals) {
        progress.Begin(phase, total);
        // Steps of 7 overshoot totals that are not multiples of 7 (a total of 1 gets one
        // Advance(7)), so the clamp is at work while the reader reads.
        for (std::uint64_t i = 0; i < total; i += 7) {
            progress.Advance(7);
        }
    }
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The reader returns the number of snapshots that failed a check.
    EXPECT_EQ(reader.get(), 0);
}

}  // namespace
