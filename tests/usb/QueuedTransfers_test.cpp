// Bulk transfers queued ahead: the queue's order and failure rules on a scripted handle, and
// the card's streaming runs over it (a failed k-th transfer names its card address, an abort
// releases a queued write or verify at once).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataCardFixture.h"
#include "bin/imemstream.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/FaultDriver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/device/TransferQueue.h"
#include "usb/sim/Bench.h"
#include "win/LastError.h"

namespace {

// Answers bulk requests in order: request number `failAt` (from 1) fails with error 31 and
// a detail; the others move their whole length. Records the first byte of each buffer that
// reached it. With `ahead`, it starts bulk requests ahead (BeginBulk/FinishBulk) as a backend
// with several transfers on the wire does; finishing waits until Open() is called, so that
// every request is submitted first.
class ScriptedHandle_t : public usb::DriverHandle_t {
public:
    ScriptedHandle_t(unsigned failAt, bool ahead) : failAt_(failAt), ahead_(ahead) {
        if (!ahead) {
            Open();
        }
    }

    bool Control(std::uint32_t, const void*, std::uint32_t, void* out, std::uint32_t outSize,
                 std::uint32_t& returned) override {
        Begin(out, outSize);
        return Finish(returned);
    }
    bool IsValid() const override { return true; }
    std::string FailureDetail() const override { return "refused (stall)"; }

    bool StartsBulkAhead() const override { return ahead_; }
    std::uint64_t BeginBulk(std::uint32_t, std::uint32_t, void* buffer,
                            std::uint32_t length) override {
        return Begin(buffer, length);
    }
    bool FinishBulk(std::uint64_t, std::uint32_t& returned) override {
        gate_.wait();
        return Finish(returned);
    }

    void Open() { opened_.set_value(); }
    std::vector<std::uint8_t> Seen() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::size_t MostOnWire() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return mostOnWire_;
    }

private:
    std::uint64_t Begin(void* buffer, std::uint32_t length) {
        const std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(static_cast<std::uint8_t*>(buffer)[0]);
        lengths_.push_back(length);
        mostOnWire_ = std::max(mostOnWire_, seen_.size() - finished_);
        return seen_.size();
    }
    bool Finish(std::uint32_t& returned) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        if (finished_ == failAt_) {
            win::SetLastError(31);
            returned = 0;
            return false;
        }
        returned = lengths_[finished_ - 1];
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> seen_;
    std::vector<std::uint32_t> lengths_;
    std::size_t finished_ = 0;
    std::size_t mostOnWire_ = 0;
    unsigned failAt_;
    bool ahead_;
    std::promise<void> opened_;
    std::shared_future<void> gate_ = opened_.get_future().share();
};

TEST(TransferQueue, CompletesInOrderAndNothingPassesAFailedTransfer) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "started ahead" : "one at a time");
        ScriptedHandle_t handle(3, ahead);
        std::vector<std::uint8_t> buffers[5];
        usb::TransferQueue_t queue(handle);
        for (std::uint8_t i = 0; i < 5; ++i) {
            buffers[i].assign(64, i);
            queue.Submit({usb::kIoctlBulkWrite, usb::kPipeOut, buffers[i].data(), 64, 100u + i});
        }
        if (ahead) {
            handle.Open();
        }
        for (std::uint64_t i = 0; i < 5; ++i) {
            const auto outcome = queue.Complete();
            EXPECT_EQ(outcome.Tag, 100 + i);
            EXPECT_EQ(outcome.Succeeded, i < 2) << i;
            if (i >= 2) {
                // The failure itself and every transfer queued behind it report it.
                EXPECT_EQ(outcome.Error, 31u);
                EXPECT_EQ(outcome.Detail, "refused (stall)");
            }
        }
        // Started ahead, the transfer behind the failed one was already on the wire (the
        // backend cancels it); nothing after it is started.
        EXPECT_EQ(handle.Seen(), ahead ? (std::vector<std::uint8_t>{0, 1, 2, 3})
                                       : (std::vector<std::uint8_t>{0, 1, 2}));
        EXPECT_EQ(handle.MostOnWire(), ahead ? 2u : 1u);
        // A new stream starts clean.
        queue.Submit({usb::kIoctlBulkWrite, usb::kPipeOut, buffers[3].data(), 64, 7});
        EXPECT_TRUE(queue.Complete().Succeeded);
        EXPECT_EQ(queue.Pending(), 0u);
    }
}

class QueuedCardRun : public usbtest::DataCardFixture {
protected:
    // 2 MiB chips of 256-byte pages: a load is 248 pages of 264 raw bytes.
    static constexpr std::uint64_t kLoadBytes = 248 * 256;

    void SetUp() override {
        DataCardFixture::SetUp();
        MakeCard(0x98, 0xEA, 1, {});
    }

    usb::CardGeometry_t Geometry() { return Open()->Geometry(); }

    // The request number of the last stream's start request in a card session that erases
    // the card and writes the image (and, with `verify`, verifies it), when nothing fails;
    // the session's requests are numbered as the fault layer numbers them. `start` gets the
    // start request.
    std::uint64_t LastStart(bool verify, const std::vector<std::uint8_t>& image,
                            usbtest::Command_t& start) {
        tap->requests = 0;
        auto card = Open();
        card->EraseCard(progress);
        bin::imemstream in(image.data(), image.size());
        card->WriteFromStream(in, image.size(), progress);
        if (verify) {
            bin::imemstream again(image.data(), image.size());
            EXPECT_TRUE(card->VerifyWithStream(again, image.size(), progress));
        }
        start = CommandsOf(verify ? usb::kCmdStartRead : usb::kCmdStartWrite).back();
        return start.number;
    }
};

TEST_F(QueuedCardRun, AFailedTransferIsReportedWithItsCardAddressAndNothingFollowsIt) {
    const auto image = Image(20 * kLoadBytes, Geometry(), 21);
    constexpr std::uint64_t k = 5;  // the failing transfer of the stream
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "write");
        tap->commands.clear();
        usbtest::Command_t start;
        const std::uint64_t at = LastStart(verify, image, start);
        usb::FaultPlan_t plan;
        plan.FailRequest = at + k;  // transfer k of the stream that start request begins
        const auto faults = std::make_shared<usb::FaultDriver_t>(driver, plan);
        tap->requests = 0;
        auto card = usb::DataCard_t::OpenCard(*faults, cancel, usb::ProgrammerDeviceName(0));
        card->EraseCard(progress);
        bool failed = false;
        std::string text;
        try {
            bin::imemstream in(image.data(), image.size());
            card->WriteFromStream(in, image.size(), progress);
            if (verify) {
                bin::imemstream again(image.data(), image.size());
                card->VerifyWithStream(again, image.size(), progress);
            }
        } catch (const usb::EzUsbDeviceError_t& e) {
            EXPECT_EQ(e.ErrorCode(), 31u);
            failed = true;
            text = e.what();
        }
        ASSERT_TRUE(failed) << "the run reported success";
        char expected[64];
        std::snprintf(expected, sizeof expected, "Card Address: 0x%llX",
                      static_cast<unsigned long long>(start.Word(2) + (k - 1) * kLoadBytes));
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        // Nothing queued behind the failure reached the programmer (the stream was not
        // ended as if it had worked either): the failed transfer's number is the last.
        EXPECT_EQ(tap->requests, at + k - 1);
        EXPECT_LT(progress.Read().current, image.size());
    }
}

TEST_F(QueuedCardRun, AbortReleasesAQueuedWriteAndAQueuedVerifyAtOnce) {
    const auto image = Image(20 * kLoadBytes, Geometry(), 22);
    {
        auto card = Open();
        card->EraseCard(progress);
        bin::imemstream in(image.data(), image.size());
        card->WriteFromStream(in, image.size(), progress);
    }
    // Slow pages: a load takes seconds on the programmer.
    usb::sim::Timing_t timing;
    timing.Enabled = true;
    timing.ProgramMicros = 20'000;
    timing.ReadMicros = 20'000;
    SetTiming(0, timing);
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "write");
        cancel.Reset();
        auto card = Open();
        if (!verify) {
            timing.Enabled = false;
            SetTiming(0, timing);
            card->EraseCard(progress);
            timing.Enabled = true;
            SetTiming(0, timing);
            card.reset();
            card = Open();
        }
        auto run = std::async(std::launch::async, [&] {
            bin::imemstream in(image.data(), image.size());
            try {
                if (verify) {
                    card->VerifyWithStream(in, image.size(), progress);
                } else {
                    card->WriteFromStream(in, image.size(), progress);
                }
            } catch (const glo::Terminate_t&) {
                return std::string("terminated");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("finished");
        });
        // Two loads are queued once the first is on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        cancel.Set();
        thr::Event_t never(true, false);
        usb::EzUsbDevice_t(*driver, never, usb::ProgrammerDeviceName(0)).AbortPipes();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.get(), "terminated");
        std::printf("%s released %lld ms after the abort\n", verify ? "verify" : "write",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(took, std::chrono::seconds(1));
        card.reset();
    }
    // The programmer is free and the card can be erased.
    cancel.Reset();
    timing.Enabled = false;
    SetTiming(0, timing);
    auto card = Open();
    EXPECT_NO_THROW(card->EraseCard(progress));
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

}  // namespace
