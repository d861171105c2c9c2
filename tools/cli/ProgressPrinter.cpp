/*
 * Shows the progress of card commands as terminal bars, plain lines, JSON objects, or nothing.
 * Workers write ShownProgress_t records held in per-row slots. A drawing thread (Loop) wakes every
 * kDrawMs, or at once when wake_ is set, and draws under mutex_. Each look turns a record into a
 * ProgressView_t, prints each phase that ended since the last look (Ended), then the current phase
 * (Current). Workers report block sizes and how a row finished under stateMutex_. Stop must run
 * before destruction ends: it joins the thread, then draws the final state.
 */
#include "ProgressPrinter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/RunTexts.h"
#include "term/Terminal.h"
#include "usb/device/DataCardDevice.h"

namespace cli {

namespace {

// The wait between looks when nothing wakes the thread. Once the command is cancelled the wait
// drops to kAbortMs, so the pipes are aborted again and again. kLineMs is the least gap between
// two plain lines of one phase.
constexpr std::uint32_t kDrawMs = 200;
constexpr std::uint32_t kAbortMs = 30;
constexpr std::uint64_t kLineMs = 1000;

// A steady clock, so changes to the wall clock do not fake stalls or break the line spacing.
std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Minutes and seconds below an hour, hours from 3600 s. For example, 75 gives "1:15" and 3725
// gives "1:02:05".
std::string Duration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

// " 42%": the percentage reached, whole.
std::string PercentText(double percent) {
    // Floored rather than rounded by %.0f, so 99.9% shows as " 99%" and 100% only appears when
    // reached.
    char text[16];
    std::snprintf(text, sizeof text, " %3.0f%%", std::floor(percent));
    return text;
}

// Decimal megabytes: 2,500,000 bytes per second gives ", 2.5 MB/s".
std::string RateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, ", %.1f MB/s", rate / 1e6);
    return text;
}

// Phases with a line of their own: a labelled row shows "Initializing..." until the first.
bool Shown(usb::Phase_t phase) {
    // Phases whose text is empty get no line or bar at all.
    return phase != usb::Phase_t::Initializing && *PhaseText(phase) != '\0';
}

}  // namespace

// The run's own texts win; app::RunPhaseText returning null falls through to the card commands'
// texts below.
const char* PhaseText(usb::Phase_t phase) noexcept {
    // The card-making phases read as the run shows them; the rest are the card commands'.
    if (const char* text = app::RunPhaseText(phase)) {
        return text;
    }
    switch (phase) {
        case usb::Phase_t::ReadingCard:
            return "Reading card...";
        case usb::Phase_t::CheckingBlank:
            return "Checking card...";
        default:
            return "";
    }
}

const char* PhaseUnit(usb::Phase_t phase) noexcept {
    switch (phase) {
        case usb::Phase_t::BuildingUpdate:
            return "files";
        case usb::Phase_t::ErasingCard:
            return "blocks";
        default:
            return "bytes";
    }
}

// The rate needs bytes per counted unit. Erasing counts blocks, so it multiplies by blockSize;
// building an update counts files, so it has no rate. For example, 40 blocks of 131072 bytes in
// 2000 ms gives 2,621,440 bytes/s. A blockSize of 0 or an elapsed time of 0 leaves the rate
// unknown. The time left is known only once some percentage is reached.
ProgressView_t ViewOf(usb::Phase_t phase, std::uint64_t done, std::uint64_t total, double percent,
                      std::uint32_t elapsedMs, std::uint64_t blockSize) {
    ProgressView_t v;
    v.phase = phase;
    v.done = done;
    v.total = total;
    v.percent = percent;
    v.elapsedMs = elapsedMs;
    const std::uint64_t bytesPerUnit = phase == usb::Phase_t::ErasingCard      ? blockSize
                                       : phase == usb::Phase_t::BuildingUpdate ? 0
                                                                               : 1;
    v.rateKnown = elapsedMs != 0 && bytesPerUnit != 0;
    v.rate = v.rateKnown ? static_cast<double>(done * bytesPerUnit) * 1000.0 / elapsedMs : 0.0;
    v.remainingKnown = percent > 0.0;
    v.remaining = percent >= 100.0 ? 0 : thr::RemainingSecondsFor(elapsedMs, percent);
    return v;
}

// The percent is rounded to one decimal, so 42.46 gives 42.5. An unknown time left or rate is
// written as JSON null.
Json_t ProgressObject(const std::string& command, const Json_t& programmer,
                      const ProgressView_t& v) {
    return {{"type", "progress"},
            {"command", command},
            {"programmer", programmer},
            {"phase", PhaseText(v.phase)},
            {"done", v.done},
            {"total", v.total},
            {"unit", PhaseUnit(v.phase)},
            {"percent", std::round(v.percent * 10.0) / 10.0},
            {"elapsedSeconds", v.elapsedMs / 1000.0},
            {"remainingSeconds", v.remainingKnown ? Json_t(v.remaining) : Json_t()},
            {"bytesPerSecond", v.rateKnown ? Json_t(std::round(v.rate)) : Json_t()}};
}

// The time left is dropped at 100%, and the rate is shown only when positive.
std::string PhaseLine(const ProgressView_t& v, bool newPhase) {
    std::string line = PhaseText(v.phase);
    if (!newPhase || v.percent > 0.0) {
        line += PercentText(v.percent);
        if (v.remainingKnown && v.percent < 100.0) {
            line += ", " + Duration(v.remaining) + " left";
        }
        if (v.rate > 0) {
            line += RateText(v.rate);
        }
    }
    return line;
}

// The phase text is padded to 20 columns so the bars of different phases start in one column.
std::string BarLine(const ProgressView_t& v, std::size_t width) {
    char head[32];
    std::snprintf(head, sizeof head, "%-20s", PhaseText(v.phase));
    std::vector<std::string> tail = {PercentText(v.percent)};
    if (v.remainingKnown && v.percent < 100.0) {
        tail.push_back(", " + Duration(v.remaining) + " left");
    }
    if (v.rate > 0) {
        tail.push_back(RateText(v.rate));
    }
    return term::FitBar(head, {v.percent / 100.0, -1}, tail, width);
}

// --quiet beats --json. Only a terminal on stderr gets the redrawn bar.
ProgressPrinter_t::Style_t ProgressPrinter_t::StyleFor(const Output_t& output) {
    if (output.Quiet()) {
        return Style_t::Quiet;
    }
    if (output.Json()) {
        return Style_t::Json;
    }
    return term::IsTerminal(stderr) ? Style_t::Bar : Style_t::Lines;
}

// out_ is declared before rows_, so rows_ is built on the chosen stream. The thread starts last,
// after every state has its record and label width. lastMoveMs starts now, so the stall clock
// counts from construction.
ProgressPrinter_t::ProgressPrinter_t(const Output_t& output, Style_t style,
                                     std::shared_ptr<usb::Driver_t> driver, std::vector<Row_t> rows,
                                     const thr::Event_t* cancel)
    : output_(output),
      style_(style),
      driver_(std::move(driver)),
      cancel_(cancel),
      out_(style == Style_t::Json ? stdout : stderr),
      rows_(out_),
      states_(rows.size()) {
    const std::uint64_t now = NowMs();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        labelWidth_ = std::max(labelWidth_, term::TextColumns(rows[i].label));
        states_[i].row = std::move(rows[i]);
        states_[i].slot->progress = std::make_shared<ShownProgress_t>(wake_);
        states_[i].lastMoveMs = now;
    }
    thread_ = std::thread([this] { Loop(); });
}

// An empty label makes Named return the text unchanged, so this row carries no name.
ProgressPrinter_t::ProgressPrinter_t(const Output_t& output, Style_t style,
                                     std::shared_ptr<usb::Driver_t> driver, std::string deviceName,
                                     const thr::Event_t* cancel)
    : ProgressPrinter_t(output, style, std::move(driver),
                        std::vector<Row_t>{{std::move(deviceName), {}}}, cancel) {}

ProgressPrinter_t::~ProgressPrinter_t() {
    Stop();
}

// Locked because RecordMaker may swap the slot's record on a worker thread at the same time.
std::shared_ptr<RunProgress_t> ProgressPrinter_t::Record(std::size_t row) const {
    const Slot_t& slot = *states_[row].slot;
    const std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.progress;
}

std::shared_ptr<RunProgress_t> ProgressPrinter_t::NewRecord(std::size_t row) {
    return RecordMaker(row)();
}

// Captures the slot and the wake event by shared_ptr, never `this`. The maker therefore still
// works after the printer is destroyed, though nothing draws its records then.
ProgressPrinter_t::MakeRecord_t ProgressPrinter_t::RecordMaker(std::size_t row) const {
    return [slot = states_[row].slot, wake = wake_]() -> std::shared_ptr<RunProgress_t> {
        auto progress = std::make_shared<ShownProgress_t>(wake);
        const std::lock_guard<std::mutex> lock(slot->mutex);
        slot->progress = progress;
        return progress;
    };
}

// Setting wake_ ends the drawing thread's wait early.
void ProgressPrinter_t::Poke() {
    try {
        wake_->Set();
    } catch (const std::exception&) {
        // The next tick draws anyway.
    }
}

void ProgressPrinter_t::SetBlockSize(std::size_t row, std::uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(stateMutex_);
    states_[row].blockSize = bytes;
}

// The text is stored first, then the thread is woken, so the row's end shows without waiting for
// the next tick.
void ProgressPrinter_t::Finish(std::size_t row, const std::string& text) {
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        states_[row].finished = text;
    }
    Poke();
}

// Holding mutex_ keeps the drawing thread from drawing while `f` writes to the terminal. Resetting
// every row's lastMoveMs means the time spent in `f` never counts toward kStallSeconds.
void ProgressPrinter_t::Held(const std::function<void()>& f) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (style_ == Style_t::Bar) {
        rows_.End();
    }
    f();
    // Waiting for an answer is no programmer that stalls.
    const std::uint64_t now = NowMs();
    for (State_t& s : states_) {
        s.lastMoveMs = now;
        s.stallShown = false;
    }
}

// The stopped_ flag makes a second call, such as the destructor's, return at once. The thread is
// joined before the final Draw(true), so that draw cannot race a tick. The aborters are released
// only after that.
void ProgressPrinter_t::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    stop_.Set();
    thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    Draw(true);
    if (style_ == Style_t::Bar) {
        rows_.End();
    }
    std::fflush(out_);
    for (State_t& s : states_) {
        s.aborter.reset();
    }
}

// Cancellation is checked before each wait, so a cancelled command waits only kAbortMs. WaitForAny
// giving 0 means stop_ fired. A wake or a timeout leads to a draw.
void ProgressPrinter_t::Loop() {
    for (;;) {
        const bool cancelled = cancel_ != nullptr && cancel_->Wait(0);
        if (thr::WaitForAny({&stop_, wake_.get()}, cancelled ? kAbortMs : kDrawMs) == 0) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled) {
            for (State_t& s : states_) {
                if (!s.closed) {
                    AbortPipes(s);
                }
            }
        }
        Draw(false);
    }
}

// The handle is opened on the first cancelled tick and kept, so later ticks reuse it. Rows without
// a device name, or a printer without a driver, abort nothing.
void ProgressPrinter_t::AbortPipes(State_t& s) {
    // Its own handle, with an event that never fires, so that its requests are not turned
    // into cancellations themselves.
    static const thr::Event_t never(true, false);
    if (s.row.deviceName.empty() || !driver_) {
        return;
    }
    try {
        if (!s.aborter) {
            s.aborter = std::make_unique<usb::DataCardDevice_t>(*driver_, never, s.row.deviceName);
        }
        s.aborter->AbortPipes();
    } catch (const std::exception&) {
        // The programmer may be gone already; the command reports what happened.
    }
}

// A row without a device name reports the command's programmer from output_.
Json_t ProgressPrinter_t::ProgrammerOf(const State_t& s) const {
    return s.row.deviceName.empty() ? output_.Programmer() : Json_t(s.row.deviceName);
}

// On a bar the label is padded to labelWidth_ + 2 columns so the bars line up. With labels "A" and
// "Slot2", labelWidth_ is 5, so "A" gets 6 spaces and "Slot2" gets 2. Plain lines use "label:
// text".
std::string ProgressPrinter_t::Named(const State_t& s, const std::string& text, bool bar) const {
    if (s.row.label.empty()) {
        return text;
    }
    if (!bar) {
        return s.row.label + ": " + text;
    }
    std::string named = s.row.label;
    named.append(labelWidth_ + 2 - term::TextColumns(s.row.label), ' ');
    return named + text;
}

// On a bar the note is committed above the live rows. Otherwise it goes to stderr, which is how
// --quiet still shows it.
void ProgressPrinter_t::Note(const State_t& s, const std::string& text) {
    if (style_ == Style_t::Bar) {
        rows_.Commit(Named(s, text, false));
        return;
    }
    std::fprintf(stderr, "%s\n", Named(s, text, false).c_str());
    std::fflush(stderr);
}

// Copies the worker-set fields under stateMutex_ first, so the drawing below never holds that lock
// and never blocks a worker. A finished row is drawn as its last look, then closed and never read
// again.
void ProgressPrinter_t::Draw(bool last) {
    const std::uint64_t now = NowMs();
    std::vector<std::pair<std::uint64_t, std::string>> set(states_.size());
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        for (std::size_t i = 0; i < states_.size(); ++i) {
            set[i] = {states_[i].blockSize, states_[i].finished};
        }
    }
    for (std::size_t i = 0; i < states_.size(); ++i) {
        State_t& s = states_[i];
        if (s.closed) {
            continue;
        }
        const auto& [blockSize, finished] = set[i];
        DrawRow(s, last || !finished.empty(), now, blockSize);
        if (!finished.empty()) {
            // A finished row shows its last progress once more, then how it ended; on a
            // terminal the phase it ended in keeps its last line.
            if (style_ == Style_t::Bar && s.open && s.live) {
                rows_.Commit(*s.live);
            }
            s.live = Named(s, finished, true);
            s.closed = true;
        }
    }
    if (style_ != Style_t::Bar) {
        std::fflush(out_);
        return;
    }
    std::vector<std::string> live;
    for (const State_t& s : states_) {
        if (s.live) {
            live.push_back(*s.live);
        } else if (!s.row.label.empty()) {
            // A labelled row whose record has shown nothing yet still holds its place with
            // "Initializing...". Unlabelled rows show nothing until they have a line.
            live.push_back(Named(s, PhaseText(usb::Phase_t::Initializing), true));
        }
    }
    rows_.Show(live);
}

// A record counts as moved when it is first seen, when a phase has ended, or when its phase or
// count changed. After kStallSeconds without movement the stall note is printed once per stall,
// but not on the last draw and not with --json. Changes are taken before the snapshot, so each
// ended phase is shown before the current one.
void ProgressPrinter_t::DrawRow(State_t& s, bool last, std::uint64_t now, std::uint64_t blockSize) {
    std::shared_ptr<ShownProgress_t> progress;
    {
        const std::lock_guard<std::mutex> lock(s.slot->mutex);
        progress = s.slot->progress;
    }
    if (!progress) {
        return;
    }
    const auto changes = progress->TakeChanges();
    const auto snap = progress->Read();
    const std::uint32_t elapsedMs = progress->ElapsedMs();
    const bool moved =
        !s.seen || !changes.empty() || snap.phase != s.seenPhase || snap.current != s.seenDone;
    if (moved) {
        s.seen = true;
        s.seenPhase = snap.phase;
        s.seenDone = snap.current;
        s.lastMoveMs = now;
        s.stallShown = false;
    } else if (!last && !s.stallShown && style_ != Style_t::Json &&
               now - s.lastMoveMs >= kStallSeconds * 1000) {
        Note(s, kStallText);
        s.stallShown = true;
    }
    // Every phase that ended since the last look is shown as it ended.
    for (const auto& change : changes) {
        if (change.ended && Shown(change.phase)) {
            // An ended phase with total 0 counts as 100%.
            const double percent = change.total != 0 ? static_cast<double>(change.done) * 100.0 /
                                                           static_cast<double>(change.total)
                                                     : 100.0;
            Ended(s, ViewOf(change.phase, change.done, change.total, percent, change.elapsedMs,
                            blockSize));
        }
    }
    if (Shown(snap.phase)) {
        Current(s, ViewOf(snap.phase, snap.current, snap.total, snap.percent, elapsedMs, blockSize),
                last, now);
    }
}

// `shown` skips a line the last Current already printed at the same phase and count. On a bar the
// ended line is committed above the live rows. An unnamed row then drops its live text, while a
// named row keeps that line as its live text. Setting open to false makes the next Current treat
// any phase as new.
void ProgressPrinter_t::Ended(State_t& s, const ProgressView_t& view) {
    // Already shown as it ended: the last look saw the phase at its end.
    const bool shown = s.started && s.open && s.phase == view.phase && s.done == view.done;
    switch (style_) {
        case Style_t::Json:
            if (!shown) {
                output_.Line(ProgressObject(output_.Command(), ProgrammerOf(s), view));
            }
            break;
        case Style_t::Lines:
            if (!shown) {
                std::fprintf(out_, "%s\n", Named(s, PhaseLine(view, false), false).c_str());
            }
            break;
        case Style_t::Bar: {
            const std::size_t labels = labelWidth_ == 0 ? 0 : labelWidth_ + 2;
            const std::size_t width = rows_.Width();
            const std::string line =
                Named(s, BarLine(view, width > labels ? width - labels : 0), true);
            rows_.Commit(line);
            if (s.row.label.empty()) {
                s.live.reset();
            } else {
                s.live = line;
            }
            break;
        }
        case Style_t::Quiet:
            break;
    }
    s.started = true;
    s.open = false;
    s.phase = view.phase;
    s.done = view.done;
}

// A phase is new when nothing was shown yet, the last phase ended, or the phase changed. JSON
// prints each change of the count. Plain lines print a new phase at once, but a moving one at most
// once per kLineMs unless this is the last draw: for example, 0.4 s after the last line it is
// skipped, and 1.1 s after it prints. The bar only updates the live text, and Draw shows it.
void ProgressPrinter_t::Current(State_t& s, const ProgressView_t& view, bool last,
                                std::uint64_t now) {
    const bool newPhase = !s.started || !s.open || view.phase != s.phase;
    switch (style_) {
        case Style_t::Json:
            if (!newPhase && view.done == s.done) {
                return;
            }
            output_.Line(ProgressObject(output_.Command(), ProgrammerOf(s), view));
            break;
        case Style_t::Lines:
            if (!newPhase && (view.done == s.done || (!last && now - s.lastLineMs < kLineMs))) {
                return;  // nothing is recorded as shown: the next look tries again
            }
            std::fprintf(out_, "%s\n", Named(s, PhaseLine(view, newPhase), false).c_str());
            s.lastLineMs = now;
            break;
        case Style_t::Bar: {
            const std::size_t labels = labelWidth_ == 0 ? 0 : labelWidth_ + 2;
            const std::size_t width = rows_.Width();
            s.live = Named(s, BarLine(view, width > labels ? width - labels : 0), true);
            break;
        }
        case Style_t::Quiet:
            break;
    }
    s.started = true;
    s.open = true;
    s.phase = view.phase;
    s.done = view.done;
}

}  // namespace cli
