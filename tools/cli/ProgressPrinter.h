#pragma once
// The progress display of every command of cardwright-cli, the card-making run included.
// A thread of its own reads the run's progress record a few times a second and shows it:
//  - on a terminal (standard error), one status line redrawn in place: phase, bar,
//    percentage, MB/s and the time left (m:ss);
//  - elsewhere, plain lines on standard error: each new phase, then at most one a second;
//  - with --json, progress objects on standard output (docs/cli-json.md).
// When nothing has moved for kStallSeconds, the text styles say so once. With a cancel
// event it also releases a transfer blocked in the driver once the command is cancelled,
// by aborting the programmer's pipes from a second handle every 30 ms, as the card-making
// run's progress watcher does.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Output.h"
#include "ShownProgress.h"
#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/Phase.h"

namespace usb {
class Driver_t;
}

namespace cli {

// The operator's text for a phase ("Erasing card..."); empty for phases without one.
const char* PhaseText(usb::Phase_t phase) noexcept;
// The unit a phase counts in: "files", "blocks" or "bytes".
const char* PhaseUnit(usb::Phase_t phase) noexcept;

// One look at a progress record, with what the displays derive from it.
struct ProgressView_t {
    usb::Phase_t phase = usb::Phase_t::Initializing;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double percent = 0;
    std::uint32_t elapsedMs = 0;
    bool rateKnown = false;
    double rate = 0;  // bytes per second
    bool remainingKnown = false;
    std::uint64_t remaining = 0;  // seconds
};

// The view of a phase's state; `blockSize` is the bytes one erase unit stands for (0:
// unknown, no rate while erasing).
ProgressView_t ViewOf(usb::Phase_t phase, std::uint64_t done, std::uint64_t total, double percent,
                      std::uint32_t elapsedMs, std::uint64_t blockSize);
// The --json progress object.
Json_t ProgressObject(const std::string& command, const Json_t& programmer,
                      const ProgressView_t& view);
// A plain progress line: the phase, then (unless a phase just began with nothing done) the
// percentage, the time left and the rate.
std::string PhaseLine(const ProgressView_t& view, bool newPhase);
// A status line: phase, bar, percentage, rate and time left.
std::string BarLine(const ProgressView_t& view);

// Seconds without any progress after which the display says that nothing moves.
inline constexpr std::uint32_t kStallSeconds = 10;
inline constexpr char kStallText[] = "no response from the programmer for 10 s; Ctrl-C to abort";

class ProgressPrinter_t {
public:
    enum class Style_t { Bar, Lines, Json };

    // Bar on a terminal (stderr), plain lines elsewhere, or JSON lines on stdout.
    static Style_t StyleFor(bool json);

    // Starts drawing at once. `output` and `cancel` are not owned and must outlive the
    // printer; without `cancel` nothing is aborted.
    ProgressPrinter_t(const Output_t& output, Style_t style, std::shared_ptr<usb::Driver_t> driver,
                      std::string deviceName, const thr::Event_t* cancel);
    ~ProgressPrinter_t();
    ProgressPrinter_t(const ProgressPrinter_t&) = delete;
    ProgressPrinter_t& operator=(const ProgressPrinter_t&) = delete;

    using MakeRecord_t = std::function<std::shared_ptr<RunProgress_t>()>;

    // A new record that the printer shows from now on, drawn at once whenever one of its
    // phases begins.
    std::shared_ptr<RunProgress_t> NewRecord();
    // What makes the record to show on any thread (the card-making run makes its record
    // on its worker); stays safe to call after the printer is gone. The printer leaves the
    // record's phase-change event to the run's own watcher.
    MakeRecord_t RecordMaker() const;
    // Draws at once (the front end saw a phase begin); from any thread.
    void Poke() { wake_.Set(); }
    // Bytes one unit of the erase phase stands for (its unit is blocks), for the rate;
    // 0 (unknown) leaves the erase phase without a rate.
    void SetBlockSize(std::uint64_t bytes) noexcept { blockSize_ = bytes; }
    // Draws the last state and ends the thread; the status line is finished with a line feed.
    void Stop();

private:
    void Loop();
    void Draw(bool last);
    void Emit(usb::Phase_t phase, std::uint64_t done, std::uint64_t total, double percent,
              std::uint32_t elapsedMs, bool newPhase, bool last, std::uint64_t now);
    void EndLine();

    const Output_t& output_;
    Style_t style_;
    std::shared_ptr<usb::Driver_t> driver_;  // through which pipes are aborted
    std::string deviceName_;
    const thr::Event_t* cancel_;
    std::FILE* out_;
    thr::Event_t stop_{true, false};
    thr::Event_t wake_{false, false};
    struct Slot_t {
        std::mutex mutex;  // guards progress
        std::shared_ptr<ShownProgress_t> progress;
        // Whether the printer may consume the record's phase-change event (nobody else
        // waits for it).
        bool phaseEvents = false;
    };
    std::shared_ptr<Slot_t> slot_ = std::make_shared<Slot_t>();
    std::uint64_t blockSize_ = 0;
    // What was shown last; used by the drawing thread, then by Stop after the join.
    bool started_ = false;
    usb::Phase_t phase_ = usb::Phase_t::Initializing;
    std::uint64_t done_ = ~std::uint64_t{0};
    std::uint64_t lastLineMs_ = 0;  // when Lines printed last
    // What the record held at the last look, and when that last changed.
    bool seen_ = false;
    usb::Phase_t seenPhase_ = usb::Phase_t::Initializing;
    std::uint64_t seenDone_ = 0;
    std::uint64_t lastMoveMs_ = 0;
    bool stallShown_ = false;
    bool lineOpen_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace cli
