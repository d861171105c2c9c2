#pragma once
// Card-making runs end to end on a simulated programmer, with a test front end: a UI
// thread that is the test's own thread, a progress dialog that records what it shows, and
// message boxes that answer from a script and record each text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/UsbMediaImage.h"
#include "dio/UIWindow.h"
#include "err/FatalValues.h"
#include "tui/MessageBox.h"
#include "tui/ProgressDlgModel.h"
#include "usb/device/Driver.h"
#include "usb/sim/Bench.h"
#include "usb/sim/SimDriver.h"

namespace apptest {

// The test's UI thread: tasks that workers post run on the thread that calls RunUntil.
class TestLoop_t : public dio::UIThreadIntf_t {
public:
    bool Post(std::function<void()> task) override;
    // Runs tasks until `done` holds; false when `bound` ran out first.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
    // Takes no more tasks and drops the queued ones.
    void Close();
    // What tasks raised (a call that failed on the UI side goes on to the loop).
    std::vector<std::string> failures;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

class TestDialog_t : public tui::ProgressDlgModel_t {
public:
    TestDialog_t() : tui::ProgressDlgModel_t(false) {}

    std::vector<std::string> captions;
    std::vector<std::string> middles;  // every text the middle line was given
    std::vector<std::string> bottoms;
    // Called on each new middle text (on the UI thread).
    std::function<void(const std::string&)> onMiddle;
    std::function<void()> onFinish;

protected:
    void OnChanged(std::uint32_t control) override;
    void OnFinish() override;
};

struct Shown_t {
    std::string text;
    std::uint32_t type = 0;
};

class ScriptedBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override;

    // Answers of Yes/No boxes in order; No once they run out.
    std::deque<std::int32_t> answers;
    std::vector<Shown_t> shown;
    // Runs while a box is up (the operator doing something meanwhile).
    std::function<void(const std::string&)> whileShown;
    // The UI side fails the call.
    bool fail = false;
};

// Passes every request to the simulator; counts bulk transfers and can make one page of a
// write run arrive erased (all 0xFF), as a page whose programming did not take.
class HookDriver_t : public usb::Driver_t {
public:
    explicit HookDriver_t(std::shared_ptr<usb::Driver_t> inner) : inner_(std::move(inner)) {}
    std::vector<usb::ProgrammerInfo_t> Enumerate() override { return inner_->Enumerate(); }
    std::unique_ptr<usb::DriverHandle_t> Open(const std::string& deviceName,
                                              std::string& detail) override;

    std::atomic<std::uint64_t> bulkTransfers{0};
    // Raw page size of the card and where (bytes into a write run) the lost page lies.
    std::uint32_t rawPageSize = 0;
    std::atomic<bool> losePage{false};
    std::uint64_t losePageAfter = 32 * 1024;
    // Runs before each bulk transfer with its number.
    std::function<void(std::uint64_t)> beforeTransfer;

    // Used by the handles.
    std::mutex mutex;
    std::uint64_t writeRunBytes = 0;

private:
    std::shared_ptr<usb::Driver_t> inner_;
};

// What a run showed.
struct Outcome_t {
    bool workerEnded = false;
    tui::DialogResult_t result = tui::DialogResult_t::None;
    bool done = false;
    std::vector<Shown_t> boxes;
    std::vector<err::FatalValues_t> fatal;

    std::vector<std::string> Texts() const;
};

class RunFixture : public ::testing::Test {
public:
    static constexpr std::uint8_t kMaker = 0x98;
    static constexpr std::uint8_t kDevice = 0xEA;  // 2 MiB chips, 4 KiB blocks, 256-byte pages

    void SetUp() override;
    void TearDown() override;

    // Programmer 0 holding a new card "card" with these factory bad blocks, opened once so
    // that block 0 holds its bad block table.
    void MakeCard(std::vector<std::uint32_t> badBlocks = {}, std::uint8_t device = kDevice);
    void Configure(const std::function<void(usb::sim::ProgrammerConfig_t&)>& change);
    // Slow enough that every phase of a small run lasts a while.
    void SlowTiming();
    void PutImage(const app::UsbMediaImage_t& image);
    std::uint64_t Capacity();

    // An update data file whose repackaged form is exactly `repackagedSize` bytes.
    std::string MakeUpdateFile(const std::string& name, std::uint64_t repackagedSize,
                               std::uint32_t seed = 1);
    std::vector<std::uint8_t> Repackaged(const std::string& dataFile);
    // The card's first bytes, with the table area of block 0 read as zeros.
    std::vector<std::uint8_t> ReadCard(std::uint64_t length);
    std::uint32_t Violations();
    std::vector<std::uint32_t> Erases();
    // Files named vup* in the program's temporary folder.
    static std::vector<std::string> TempFiles();

    // Runs one card-making run until its worker has ended (and, when it closes the dialog,
    // until then too). Fails the test when that takes longer than `bound`.
    Outcome_t Run(const std::string& dataFile,
                  std::chrono::milliseconds bound = std::chrono::seconds(60));
    Outcome_t Run(const std::string& dataFile, const std::string& deviceName,
                  std::chrono::milliseconds bound);

    std::string folder;
    std::string deviceName;
    std::unique_ptr<usb::sim::Bench_t> bench;
    std::shared_ptr<usb::Driver_t> sim;  // the "sim" backend over the fixture's bench
    std::shared_ptr<HookDriver_t> hook;
    std::shared_ptr<TestLoop_t> loop;
    // A new one for each run; hooks set before a run carry over.
    std::unique_ptr<TestDialog_t> dialog = std::make_unique<TestDialog_t>();
    // Where runs append their job record; empty: nowhere.
    std::string recordFile;
    ScriptedBoxes_t boxes;
    // How long the owner took to stop its worker, the last time it was asked to.
    std::chrono::milliseconds lastStop{0};
    // How long stopping the worker may take after a cancel: one abort round (30 ms) and the
    // worker's unwinding, with room for a loaded machine; a transfer left blocked would hold
    // the stop far longer.
    static constexpr std::chrono::milliseconds kStopBound{5000};
    std::shared_ptr<std::mutex> fatalLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<err::FatalValues_t>> fatal =
        std::make_shared<std::vector<err::FatalValues_t>>();
};

}  // namespace apptest
