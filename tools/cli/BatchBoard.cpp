/*
 * Draws the progress of several programmers from a thread of its own, which the constructor starts
 * and Stop joins. Workers set each row's block size and end text under stateMutex_. Every 200 ms
 * Loop takes mutex_, and Draw copies those values out and prints them: in Bar style all rows are
 * rewritten in place, otherwise DrawRow prints a line or JSON object per change. Once the cancel
 * event is set, rounds run every 30 ms and also abort the pipes of rows not yet closed.
 */
#include "BatchBoard.h"

#include <algorithm>
#include <chrono>

#include "usb/DataCardDevice.h"

namespace cli {

namespace {

// Round period while running; the shorter period once cancelled, so blocked transfers are released
// sooner; and the least gap between two Lines-style lines of one row within a phase.
constexpr std::uint32_t kDrawMs = 200;
constexpr std::uint32_t kAbortMs = 30;
constexpr std::uint64_t kLineMs = 1000;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Phases with a line of their own: the row shows "Initializing..." until the first of them.
bool Shown(usb::Phase_t phase) {
    // A phase whose text is empty gets no line of its own.
    return phase != usb::Phase_t::Initializing && *PhaseText(phase) != '\0';
}

}  // namespace

// Json output goes to standard output, the others to standard error.
BatchBoard_t::BatchBoard_t(std::string command, ProgressPrinter_t::Style_t style,
                           std::shared_ptr<usb::Driver_t> driver, std::vector<Row_t> rows,
                           const thr::Event_t& cancel)
    : command_(std::move(command)),
      style_(style),
      driver_(std::move(driver)),
      cancel_(cancel),
      out_(style == ProgressPrinter_t::Style_t::Json ? stdout : stderr),
      rows_(rows.size()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        labelWidth_ = std::max(labelWidth_, rows[i].label.size());
        rows_[i].row = std::move(rows[i]);
    }
    // Started last, so Loop only ever sees the filled rows and the final labelWidth_.
    thread_ = std::thread([this] { Loop(); });
}

BatchBoard_t::~BatchBoard_t() {
    Stop();
}

void BatchBoard_t::SetBlockSize(std::size_t row, std::uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(stateMutex_);
    rows_[row].blockSize = bytes;
}

void BatchBoard_t::Finish(std::size_t row, const std::string& text) {
    const std::lock_guard<std::mutex> lock(stateMutex_);
    rows_[row].finished = text;
}

// Holding mutex_ keeps Loop from drawing while `f` prints. Clearing drawn_ makes the next Bar draw
// start below `f`'s output instead of moving up over it.
void BatchBoard_t::Held(const std::function<void()>& f) {
    const std::lock_guard<std::mutex> lock(mutex_);
    f();
    drawn_ = 0;
}

// mutex_ is released before the join because Loop takes it each round; holding it here would
// deadlock. The closing Draw(true) then prints each row's final state.
void BatchBoard_t::Stop() {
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
    for (State_t& s : rows_) {
        s.aborter.reset();
    }
}

void BatchBoard_t::Loop() {
    for (;;) {
        // Sampled without waiting; a result of 0 from WaitForAny means stop_ was set.
        const bool cancelled = cancel_.Wait(0);
        if (thr::WaitForAny({&stop_}, cancelled ? kAbortMs : kDrawMs) == 0) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled) {
            for (State_t& s : rows_) {
                // A closed row's programmer has finished and needs no abort.
                if (!s.closed) {
                    AbortPipes(s);
                }
            }
        }
        Draw(false);
    }
}

// One aborter per row is made on first need and reused every 30 ms until Stop. With no driver,
// nothing is aborted.
void BatchBoard_t::AbortPipes(State_t& s) {
    // Its own handle, with an event that never fires, so that its requests are not turned
    // into cancellations themselves.
    static const thr::Event_t never(true, false);
    try {
        if (!s.aborter && driver_) {
            s.aborter = std::make_unique<usb::DataCardDevice_t>(*driver_, never, s.row.deviceName);
        }
        if (s.aborter) {
            s.aborter->AbortPipes();
        }
    } catch (const std::exception&) {
        // The programmer may be gone already; its worker reports what happened.
    }
}

std::string BatchBoard_t::RowText(const State_t& s, std::uint64_t blockSize,
                                  const std::string& finished) const {
    std::string text = s.row.label;
    // Pads every label to the widest plus two spaces: with labels "A" and "prog10", "A" becomes 8
    // characters.
    text.resize(labelWidth_ + 2, ' ');
    if (!finished.empty()) {
        return text + finished;
    }
    const auto snap = s.progress->Read();
    if (!Shown(snap.phase)) {
        return text + PhaseText(usb::Phase_t::Initializing);
    }
    const ProgressView_t view = ViewOf(snap.phase, snap.current, snap.total, snap.percent,
                                       s.progress->ElapsedMs(), blockSize);
    return text + BarLine(view);
}

void BatchBoard_t::DrawRow(State_t& s, bool last, std::uint64_t now, std::uint64_t blockSize) {
    if (style_ == ProgressPrinter_t::Style_t::Bar || s.closed) {
        return;
    }
    // Bar style is drawn by RowText. A closed row prints nothing more.
    const auto begun = s.progress->TakeBegun();
    const auto snap = s.progress->Read();
    const auto emit = [&](usb::Phase_t phase, std::uint64_t done, std::uint64_t total,
                          double percent, std::uint32_t elapsedMs, bool newPhase) {
        const ProgressView_t view = ViewOf(phase, done, total, percent, elapsedMs, blockSize);
        if (style_ == ProgressPrinter_t::Style_t::Json) {
            const std::string text =
                JsonText(ProgressObject(command_, Json_t(s.row.deviceName), view));
            std::fprintf(out_, "%s\n", text.c_str());
        } else {
            std::fprintf(out_, "%s: %s\n", s.row.label.c_str(), PhaseLine(view, newPhase).c_str());
            // Only text lines are paced; Json objects are not.
            s.lastLineMs = now;
        }
        s.started = true;
        s.phase = phase;
        s.done = done;
    };
    // Phases that began and ended since the last look are shown as they began.
    for (std::size_t i = 0; i < begun.size(); ++i) {
        // The last phase begun, if it is still the current one, is skipped here and printed below
        // with its real counts.
        const bool current = i + 1 == begun.size() && begun[i].phase == snap.phase;
        if (!current && Shown(begun[i].phase) && (!s.started || begun[i].phase != s.phase)) {
            emit(begun[i].phase, 0, begun[i].total, 0.0, 0, true);
        }
    }
    if (!Shown(snap.phase)) {
        return;
    }
    const bool newPhase = !s.started || snap.phase != s.phase;
    // Nothing moved since the last line of this phase.
    if (!newPhase && snap.current == s.done) {
        return;
    }
    // Pacing: with the last line at 4700 ms and now at 5400 ms, 700 < 1000, so nothing is printed
    // unless the phase is new or this is the last draw.
    if (style_ == ProgressPrinter_t::Style_t::Lines && !newPhase && !last &&
        now - s.lastLineMs < kLineMs) {
        return;
    }
    emit(snap.phase, snap.current, snap.total, snap.percent, s.progress->ElapsedMs(), newPhase);
}

void BatchBoard_t::Draw(bool last) {
    const std::uint64_t now = NowMs();
    // Copied under stateMutex_, then released, so workers never wait on output.
    std::vector<std::pair<std::uint64_t, std::string>> set(rows_.size());
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            set[i] = {rows_[i].blockSize, rows_[i].finished};
        }
    }
    if (style_ != ProgressPrinter_t::Style_t::Bar) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // A finished row shows its last progress once more, then nothing.
            const bool finished = !set[i].second.empty();
            DrawRow(rows_[i], last || finished, now, set[i].first);
            // Set after drawing, so a finished row is drawn once more, then never again.
            rows_[i].closed = finished;
        }
        std::fflush(out_);
        return;
    }
    if (drawn_ > 0) {
        // Moves the cursor up over the rows drawn last time, e.g. "\x1b[3A" for three; each row is
        // then rewritten from column 0 and cleared to its end.
        std::fprintf(out_, "\x1b[%zuA", drawn_);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::fprintf(out_, "\r%s\x1b[K\n", RowText(rows_[i], set[i].first, set[i].second).c_str());
        rows_[i].closed = !set[i].second.empty();
    }
    drawn_ = rows_.size();
    std::fflush(out_);
}

}  // namespace cli
