#pragma once
// The progress display of every command of cardwright-cli: of the card-making run and the
// card commands on one programmer, and of a run on several programmers, one row each. A
// thread of its own reads the progress records a few times a second (at once when a phase
// begins) and shows them:
//  - on a terminal (standard error), the live rows redrawn in place: the programmer (with
//    several), phase, bar, percentage, time left (m:ss) and MB/s, or how the programmer's
//    work ended; each phase that ends leaves its last line, at 100% when its work was
//    done, above them. No line is wider than the terminal (term/StatusRows.h);
//  - elsewhere, plain lines on standard error, named by their programmer where there are
//    several: each new phase, at most one a second, and each phase's last;
//  - with --json, progress objects on standard output (docs/cli-json.md), each naming its
//    programmer; a phase's last has done = total when its work was done;
//  - with --quiet, nothing but the notice below.
// When a programmer's record has not moved for kStallSeconds, the display says so once.
// With a cancel event it also releases transfers blocked in the driver once the command is
// cancelled, by aborting each programmer's pipes from a second handle every 30 ms, as the
// card-making run's progress watcher does.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"
#include "ShownProgress.h"
#include "term/StatusRows.h"
#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/card/Phase.h"

namespace usb {
class Driver_t;
class DataCardDevice_t;
}  // namespace usb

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
// A status line of at most `width` columns: phase, bar, percentage, time left and rate
// (the last two left out, the rate first, where they do not fit).
std::string BarLine(const ProgressView_t& view, std::size_t width);

// Seconds without any progress after which the display says that nothing moves.
inline constexpr std::uint32_t kStallSeconds = 10;
inline constexpr char kStallText[] = "no response from the programmer for 10 s; Ctrl-C to abort";

class ProgressPrinter_t {
public:
    enum class Style_t { Bar, Lines, Json, Quiet };

    // Quiet with --quiet, else JSON lines on stdout with --json, else a bar on a terminal
    // (stderr) and plain lines elsewhere.
    static Style_t StyleFor(const Output_t& output);

    // One row for each programmer of the command.
    struct Row_t {
        std::string deviceName;  // empty for work on no programmer
        std::string label;       // how the rows and lines name it; empty where there is one
    };

    // Starts drawing at once. `output` and `cancel` are not owned and must outlive the
    // printer; without `cancel` nothing is aborted. Each row starts with a record of its own.
    ProgressPrinter_t(const Output_t& output, Style_t style, std::shared_ptr<usb::Driver_t> driver,
                      std::vector<Row_t> rows, const thr::Event_t* cancel);
    // One row, unnamed, for the work on `deviceName`.
    ProgressPrinter_t(const Output_t& output, Style_t style, std::shared_ptr<usb::Driver_t> driver,
                      std::string deviceName, const thr::Event_t* cancel);
    ~ProgressPrinter_t();
    ProgressPrinter_t(const ProgressPrinter_t&) = delete;
    ProgressPrinter_t& operator=(const ProgressPrinter_t&) = delete;

    using MakeRecord_t = std::function<std::shared_ptr<RunProgress_t>()>;

    // The record the row shows now; from any thread.
    std::shared_ptr<RunProgress_t> Record(std::size_t row = 0) const;
    // A new record that the row shows from now on.
    std::shared_ptr<RunProgress_t> NewRecord(std::size_t row = 0);
    // What makes the row's record on any thread (the card-making run makes its record on
    // its worker); stays safe to call after the printer is gone.
    MakeRecord_t RecordMaker(std::size_t row = 0) const;
    // Draws at once; from any thread.
    void Poke();
    // Bytes one unit of the erase phase stands for (its unit is blocks), for the rate;
    // 0 (unknown) leaves the erase phase without a rate. From any thread.
    void SetBlockSize(std::uint64_t bytes) { SetBlockSize(0, bytes); }
    void SetBlockSize(std::size_t row, std::uint64_t bytes);
    // The row's programmer is done: the row shows `text` from now on. From any thread.
    void Finish(std::size_t row, const std::string& text);
    // Runs `f` (a question on the terminal) with the display held, then draws the rows
    // afresh below what `f` printed; the time it took counts as no stall.
    void Held(const std::function<void()>& f);
    // Draws the last state and ends the drawing thread; the rows stay on the terminal and
    // what follows starts on a line of its own.
    void Stop();

private:
    // Where a row's record lives; shared with the record makers, which may outlive the
    // printer.
    struct Slot_t {
        mutable std::mutex mutex;  // guards progress
        std::shared_ptr<ShownProgress_t> progress;
    };
    struct State_t {
        Row_t row;
        std::shared_ptr<Slot_t> slot = std::make_shared<Slot_t>();
        // Set from the workers, under stateMutex_.
        std::uint64_t blockSize = 0;
        std::string finished;  // how it ended, once it has
        // The drawing's own, under mutex_.
        bool closed = false;  // drawn for the last time after it finished
        bool started = false;
        bool open = false;  // the phase shown last has not ended
        usb::Phase_t phase = usb::Phase_t::Initializing;
        std::uint64_t done = 0;
        std::uint64_t lastLineMs = 0;
        std::optional<std::string> live;  // the row's live text on a terminal
        // What the record held at the last look, and when that last changed.
        bool seen = false;
        usb::Phase_t seenPhase = usb::Phase_t::Initializing;
        std::uint64_t seenDone = 0;
        std::uint64_t lastMoveMs = 0;
        bool stallShown = false;
        std::unique_ptr<usb::DataCardDevice_t> aborter;
    };

    void Loop();
    // With mutex_ held.
    void Draw(bool last);
    void DrawRow(State_t& s, bool last, std::uint64_t now, std::uint64_t blockSize);
    void Ended(State_t& s, const ProgressView_t& view);
    void Current(State_t& s, const ProgressView_t& view, bool last, std::uint64_t now);
    void Note(const State_t& s, const std::string& text);
    std::string Named(const State_t& s, const std::string& text, bool bar) const;
    Json_t ProgrammerOf(const State_t& s) const;
    void AbortPipes(State_t& s);

    const Output_t& output_;
    Style_t style_;
    std::shared_ptr<usb::Driver_t> driver_;
    const thr::Event_t* cancel_;
    std::FILE* out_;
    term::StatusRows_t rows_;
    std::size_t labelWidth_ = 0;
    std::mutex mutex_;       // guards the drawing and the output
    std::mutex stateMutex_;  // guards what the workers set in the rows
    std::vector<State_t> states_;
    std::shared_ptr<thr::Event_t> wake_ = std::make_shared<thr::Event_t>(false, false);
    thr::Event_t stop_{true, false};
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace cli
