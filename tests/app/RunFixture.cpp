/*
 * Sets up a simulated programmer bench for each run test. Once per process, runs get a private
 * runtime folder and key store. Each test gets a scratch folder, a simulated backend and a hook
 * driver around it. The hook counts bulk transfers and can blank one raw page of a write run.
 * MakeCard creates the card and points programmer 0 at it. Run drives a RunOwner_t on a TestLoop_t
 * until the dialog closes and the worker ends, then collects message boxes and fatal reports.
 * SetUp must come before MakeCard, and MakeCard before PutImage, ReadCard or Run.
 */
#include "RunFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/RunOwner.h"
#include "app/UsbMedia.h"
#include "app/VupFile.h"
#include "dio/Exception.h"
#include "err/FatalDialog.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"
#include "usb/card/DataCard.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"
#include "usb/sim/SimBackend.h"
#include "win/File.h"
#include "win/TempFolder.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// Uses CW_TEST_TMP when it is set and not empty; otherwise it uses /tmp.
std::string ScratchRoot() {
    const char* tmp = std::getenv("CW_TEST_TMP");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// This test process gets a private temporary folder and an empty key store before any test
// runs, so that the temporary files of runs (and error reports) are this process's alone.
const bool kPrivateFolders = [] {
    // The pid in the name keeps parallel test processes apart. Removing the folder first clears
    // leftovers from an earlier process that had the same pid.
    const std::string root = ScratchRoot() + "/run-env-" + std::to_string(::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/runtime");
    std::filesystem::create_directories(root + "/keys");
    ::chmod(root.c_str(), 0700);
    ::chmod((root + "/runtime").c_str(), 0700);
    ::chmod((root + "/keys").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    ::setenv("CARDWRIGHT_KEY_STORE", (root + "/keys").c_str(), 1);
    // A function-local static is destroyed at process exit, so the folder outlives every test. The
    // error_code overload keeps a failed removal from throwing during exit.
    static struct Cleanup_t {
        std::string path;
        ~Cleanup_t() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{root};
    // A namespace-scope constant is initialised before main, so both environment variables are set
    // before any test starts.
    return true;
}();

// Wraps a handle from the simulated backend. It counts bulk transfers for the hook, tracks how
// many bytes the current run of consecutive bulk writes has sent, and can blank one page of that
// run once.
class HookHandle_t : public usb::DriverHandle_t {
public:
    HookHandle_t(std::unique_ptr<usb::DriverHandle_t> inner, HookDriver_t& hook)
        : inner_(std::move(inner)), hook_(hook) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned) override {
        if (code == usb::kIoctlBulkRead || code == usb::kIoctlBulkWrite) {
            // The count is raised before `beforeTransfer` sees it, so the first transfer is
            // reported as 1.
            const std::uint64_t n = ++hook_.bulkTransfers;
            if (hook_.beforeTransfer) {
                hook_.beforeTransfer(n);
            }
        }
        // Any call other than a bulk write ends the write run and resets its byte count, except an
        // abort pipe, which leaves the run going. Such calls pass through unchanged.
        if (code != usb::kIoctlBulkWrite) {
            if (code != usb::kIoctlAbortPipe) {
                const std::lock_guard guard(hook_.mutex);
                hook_.writeRunBytes = 0;
            }
            return inner_->Control(code, in, inSize, out, outSize, returned);
        }
        // The written data is copied out of `out`, so a page can be blanked without altering the
        // caller's buffer.
        std::vector<std::uint8_t> data(static_cast<const std::uint8_t*>(out),
                                       static_cast<const std::uint8_t*>(out) + outSize);
        {
            const std::lock_guard guard(hook_.mutex);
            const std::uint64_t start = hook_.writeRunBytes;
            const std::uint32_t raw = hook_.rawPageSize;
            // `at` is the first raw page boundary, counted from the start of the run, at or after
            // `losePageAfter`. For example, with raw 2112, start 0, losePageAfter 3000 and outSize
            // 8448: at rounds up to 4224, and 4224 + 2112 = 6336 ≤ 8448, so bytes 4224 to 6335
            // become 0xFF. If the page does not fit wholly in this write, nothing changes and the
            // next write tries again.
            if (hook_.losePage && raw != 0 && start + outSize > hook_.losePageAfter) {
                std::uint64_t at = std::max(start, hook_.losePageAfter);
                at = (at + raw - 1) / raw * raw;
                if (at + raw <= start + outSize) {
                    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at - start), raw,
                                std::uint8_t{0xFF});
                    // Only one page is ever lost per setting of `losePage`.
                    hook_.losePage = false;
                }
            }
            hook_.writeRunBytes += outSize;
        }
        // Sends the copy, which may carry the blanked page, with the caller's size.
        return inner_->Control(code, in, inSize, data.data(), outSize, returned);
    }
    bool IsValid() const override { return inner_->IsValid(); }

private:
    std::unique_ptr<usb::DriverHandle_t> inner_;
    HookDriver_t& hook_;
};

}  // namespace

// After Close, posts are refused, so work from a worker that outlives the run is dropped.
// Notifying after the lock is released lets the waiter take the lock at once.
bool TestLoop_t::Post(std::function<void()> task) {
    {
        const std::lock_guard guard(mutex_);
        if (closed_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
}

// Runs posted tasks on the calling thread until `done` holds. At the deadline it returns whatever
// `done` then says. A task that throws a std::exception is recorded in `failures`, and the loop
// goes on.
bool TestLoop_t::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Wakes now and then: `done` may also change without a task.
            const auto wake = std::min(deadline, std::chrono::steady_clock::now() + 20ms);
            if (!cv_.wait_until(lock, wake, [&] { return !tasks_.empty(); })) {
                // The wait timed out with no task. Past the deadline the loop stops; otherwise it
                // rechecks `done`.
                if (std::chrono::steady_clock::now() >= deadline) {
                    return done();
                }
                continue;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            failures.push_back(e.what());
        }
    }
    return true;
}

// Swapping the tasks into a local destroys them after the lock is released, so their destructors
// run without `mutex_` held.
void TestLoop_t::Close() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard guard(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
}

// Records each text change: control 0 is the caption, plus the middle and bottom lines. Only a
// middle-line change is also passed to `onMiddle`; changes to other controls are ignored.
void TestDialog_t::OnChanged(std::uint32_t control) {
    if (control == 0) {
        captions.push_back(Caption());
    } else if (control == tui::kMiddleLine) {
        middles.push_back(ItemText(tui::kMiddleLine));
        if (onMiddle) {
            onMiddle(middles.back());
        }
    } else if (control == tui::kBottomLine) {
        bottoms.push_back(ItemText(tui::kBottomLine));
    }
}

void TestDialog_t::OnFinish() {
    if (onFinish) {
        onFinish();
    }
}

// Every box is logged before anything else, so `shown` also holds a box that then fails. A box
// that is not Yes/No is answered with OK. Yes/No boxes take the next scripted answer and fall back
// to No once the answers run out.
std::int32_t ScriptedBoxes_t::ShowMessageBox(const std::string& text, std::uint32_t type,
                                             std::uint32_t) {
    shown.push_back({text, type});
    if (fail) {
        throw dio::Exception_t(GLO_HERE, "the message box cannot be shown");
    }
    if (whileShown) {
        whileShown(text);
    }
    if ((type & tui::kMbButtonMask) != tui::kMbYesNo) {
        return tui::kIdOk;
    }
    if (answers.empty()) {
        return tui::kIdNo;
    }
    const std::int32_t answer = answers.front();
    answers.pop_front();
    return answer;
}

// A failed open passes through as null, with whatever `detail` the backend gave.
std::unique_ptr<usb::DriverHandle_t> HookDriver_t::Open(const std::string& name,
                                                        std::string& detail) {
    auto inner = inner_->Open(name, detail);
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<HookHandle_t>(std::move(inner), *this);
}

std::vector<std::string> Outcome_t::Texts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes) {
        texts.push_back(b.text);
    }
    return texts;
}

// The scratch folder is unique per process, suite and test.
void RunFixture::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = ScratchRoot() + "/run-bench-" + std::to_string(::getpid()) + "-" +
             info->test_suite_name() + "-" + info->name();
    // Each slash after the scratch root becomes '_', so a test name holding '/' stays one folder.
    // The root's own slashes are kept.
    for (char& c : folder) {
        if (c == '/' && &c > folder.data() + ScratchRoot().size()) {
            c = '_';
        }
    }
    std::filesystem::remove_all(folder);
    bench = std::make_unique<usb::sim::Bench_t>(folder);
    bench->MakeFolder();
    sim = usb::sim::MakeSimBackend(folder);
    hook = std::make_shared<HookDriver_t>(sim);
    deviceName = usb::ProgrammerDeviceName(0);
    // The handler holds its own copies of `fatalLock` and `fatal` rather than `this`. The lock
    // matters because fatal reports may arrive from another thread.
    err::SetFatalDialogDisplay(
        [lock = fatalLock, list = fatal](const err::FatalValues_t& v, const std::string&) {
            const std::lock_guard guard(*lock);
            list->push_back(v);
        });
}

void RunFixture::TearDown() {
    // The fatal display is cleared first, so no later report reaches this test's list. The hook,
    // which wraps `sim`, is released before it.
    err::SetFatalDialogDisplay({});
    hook.reset();
    sim.reset();
    std::filesystem::remove_all(folder);
}

// Makes a fresh card with the given bad blocks and writes its initial bad block table. It then
// points programmer 0 at the card and sets the hook's raw page size, which is the unit `losePage`
// blanks. Finally it opens the card once through the hook and releases it.
void RunFixture::MakeCard(std::vector<std::uint32_t> badBlocks, std::uint8_t device) {
    auto design = usb::sim::CardFile_t::DesignForCard(kMaker, device, 1);
    design.BadBlocks = badBlocks;
    std::filesystem::remove(bench->CardPath("card"));
    usb::sim::CardFile_t::Create(bench->CardPath("card"), design);
    {
        usb::sim::CardFile_t card(bench->CardPath("card"), true);
        ASSERT_TRUE(usb::sim::WriteInitialTable(card, badBlocks));
    }
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = "card";
    bench->Save(0, config);
    hook->rawPageSize = design.DataSize + design.SpareSize;
    const thr::Event_t never(true, false);
    usb::DataCard_t::OpenCard(*hook, never, deviceName).reset();
}

// Read-modify-write of programmer 0's saved configuration. Each call replaces the whole saved
// configuration.
void RunFixture::Configure(const std::function<void(usb::sim::ProgrammerConfig_t&)>& change) {
    auto config = bench->Load(0);
    change(config);
    bench->Save(0, config);
}

// Turns on simulated timing with these read, program and erase times and this transfer rate, so a
// run takes long enough for tests that act while it is under way.
void RunFixture::SlowTiming() {
    Configure([](usb::sim::ProgrammerConfig_t& c) {
        c.Timing.Enabled = true;
        c.Timing.ReadMicros = 20;
        c.Timing.ProgramMicros = 100;
        c.Timing.EraseMicros = 600;
        c.Timing.TransferKBps = 2000;
    });
}

void RunFixture::PutImage(const app::UsbMediaImage_t& image) {
    const thr::Event_t never(true, false);
    app::UsbMedia_t medium(*hook, deviceName, never, false);
    // The medium is flushed after the image is put, before it goes out of scope at the end of
    // PutImage.
    image.Put(medium);
    medium.Flush();
}

std::uint64_t RunFixture::Capacity() {
    const thr::Event_t never(true, false);
    return usb::DataCard_t::OpenCard(*hook, never, deviceName)->Capacity64();
}

// Builds an update file of type-6 content records filled with seeded random bytes. The content is
// sized so that repackaging, which adds 4110 bytes of its own, gives exactly `repackagedSize`. An
// 8-byte header comes first, then the records, then the end record and a checksum byte.
std::string RunFixture::MakeUpdateFile(const std::string& name, std::uint64_t repackagedSize,
                                       std::uint32_t seed) {
    // Repackaging keeps content records as they are and adds 4110 bytes of its own: the
    // leading block, a checksum record and the end record.
    constexpr std::uint64_t kOwnBytes = 4110;
    // At least one 4-byte record header must fit.
    EXPECT_GE(repackagedSize, kOwnBytes + 4);
    std::uint64_t left = repackagedSize - kOwnBytes;
    std::vector<std::uint8_t> bytes = {'V', 'E', 'L', 'M', 'O', 'R', 100, 0};
    std::mt19937 random(seed);
    while (left > 0) {
        // Each record is a 4-byte header plus up to 0xFFFF bytes. For 40000 bytes, left = 35890
        // and one record of 35886 bytes is written. A remainder of 1 to 3 bytes cannot hold a
        // header. So with left = 65541 the take shrinks to 65537, leaving 4 bytes for a last
        // record with no data.
        std::uint64_t take = std::min<std::uint64_t>(left, 4 + 0xFFFF);
        if (left - take > 0 && left - take < 4) {
            take = left - 4;
        }
        const auto length = static_cast<std::uint16_t>(take - 4);
        bytes.insert(bytes.end(), {6, 0, static_cast<std::uint8_t>(length & 0xFF),
                                   static_cast<std::uint8_t>(length >> 8)});
        for (std::uint32_t i = 0; i < length; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(random()));
        }
        left -= take;
    }
    bytes.insert(bytes.end(), {1, 0, 1, 0});
    std::uint8_t sum = 0;
    for (const auto b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // The final byte makes the byte sum of the whole file 0 modulo 256. For example, a sum of 0x37
    // gives 0xC9.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Checks the size arithmetic against a real repackaging.
    EXPECT_EQ(Repackaged(path).size(), repackagedSize);
    return path;
}

// Repackages `dataFile` into one fixed path in the folder, which each call overwrites. The file is
// closed in the inner scope before its bytes are read back.
std::vector<std::uint8_t> RunFixture::Repackaged(const std::string& dataFile) {
    const std::string out = folder + "/repackaged.vup";
    {
        const thr::Event_t never(true, false);
        app::VupFile_t::Progress_t progress;
        app::VupFile_t file(out, win::kGenericWrite, win::kCreateAlways);
        file.BuildUpdate({dataFile}, never, progress);
        file.Close();
    }
    std::ifstream in(out, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads whole pages from card offset 0. For example, with a 2048-byte page and length 40000 it
// reads 20 pages (40960 bytes) and then trims the result to 40000.
std::vector<std::uint8_t> RunFixture::ReadCard(std::uint64_t length) {
    const thr::Event_t never(true, false);
    auto card = usb::DataCard_t::OpenCard(*hook, never, deviceName);
    const std::uint32_t page = card->Geometry().DataSize();
    const std::uint64_t whole = (length + page - 1) / page * page;
    std::vector<std::uint8_t> bytes(whole);
    card->ReadCard(0, bytes.data(), static_cast<std::uint32_t>(whole));
    // The bad block table's area of block 0 holds the table; the run leaves it alone.
    const auto& g = card->Geometry();
    // Only the part of the table range inside what was read is zeroed.
    for (std::uint64_t i = g.TableOffset; i < g.TableOffset + g.TableLength && i < whole; ++i) {
        bytes[i] = 0;
    }
    bytes.resize(length);
    return bytes;
}

std::uint32_t RunFixture::Violations() {
    return usb::sim::CardFile_t(bench->CardPath("card"), false).ViolationCount();
}

// Returns one erase count per block, in block order.
std::vector<std::uint32_t> RunFixture::Erases() {
    const usb::sim::CardFile_t card(bench->CardPath("card"), false);
    std::vector<std::uint32_t> erases;
    for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
        erases.push_back(card.Counters(b).Erases);
    }
    return erases;
}

// Lists only entries in the program's temporary folder whose names start with "vup".
std::vector<std::string> RunFixture::TempFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(win::GetProgramTempFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vup", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

Outcome_t RunFixture::Run(const std::string& dataFile, std::chrono::milliseconds bound) {
    return Run(dataFile, deviceName, bound);
}

// Each run gets a new loop and a new dialog. The previous dialog's `onMiddle` is carried over, so
// `dialog` must already exist when Run is called.
Outcome_t RunFixture::Run(const std::string& dataFile, const std::string& programmer,
                          std::chrono::milliseconds bound) {
    loop = std::make_shared<TestLoop_t>();
    auto fresh = std::make_unique<TestDialog_t>();
    fresh->onMiddle = dialog->onMiddle;
    dialog = std::move(fresh);
    TestDialog_t& dlg = *dialog;
    Outcome_t outcome;
    {
        // The owner lives only in this scope, so it is destroyed before the loop closes and before
        // the boxes are read.
        app::RunOwner_t owner(loop, dlg, boxes, hook, programmer, "Test programmer", dataFile);
        bool ended = false;
        owner.SetOnWorkerEnded([&] { ended = true; });
        if (!recordFile.empty()) {
            owner.RecordTo(recordFile);
        }
        // Closing the dialog stops the owner, and the time Stop takes is kept in `lastStop`.
        dlg.onFinish = [&] {
            const auto start = std::chrono::steady_clock::now();
            owner.Stop();
            lastStop = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        };
        owner.Start();
        // First waits up to `bound` for the worker to end or the dialog to get a result. Then it
        // gives the worker 10 seconds more to end.
        EXPECT_TRUE(loop->RunUntil(
            [&] { return ended || dlg.Result() != tui::DialogResult_t::None; }, bound))
            << "the run did not end in time";
        EXPECT_TRUE(loop->RunUntil([&] { return ended; }, std::chrono::seconds(10)))
            << "the worker did not end after closing the dialog";
        outcome.workerEnded = ended;
        outcome.result = dlg.Result();
        outcome.done = dlg.Done();
        // Cleared because the callback refers to `owner`, which is about to be destroyed.
        dlg.onFinish = {};
    }
    // Drops any tasks still queued; later posts from the run are refused.
    loop->Close();
    outcome.boxes = boxes.shown;
    {
        const std::lock_guard guard(*fatalLock);
        // The fatal list is copied under the lock that the fatal display handler also takes.
        outcome.fatal = *fatal;
    }
    return outcome;
}

}  // namespace apptest
