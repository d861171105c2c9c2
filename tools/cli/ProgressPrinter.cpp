#include "ProgressPrinter.h"

#include <chrono>
#include <cmath>

#include "app/RunTexts.h"
#include "term/Terminal.h"
#include "usb/DataCardDevice.h"

namespace cli {

namespace {

constexpr std::uint32_t kDrawMs = 200;
constexpr std::uint32_t kAbortMs = 30;
constexpr std::uint64_t kLineMs = 1000;
constexpr int kBarWidth = 30;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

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

}  // namespace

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

ProgressPrinter_t::Style_t ProgressPrinter_t::StyleFor(bool json) {
    if (json) {
        return Style_t::Json;
    }
    return term::IsTerminal(stderr) ? Style_t::Bar : Style_t::Lines;
}

ProgressPrinter_t::ProgressPrinter_t(const Output_t& output, Style_t style,
                                     std::shared_ptr<usb::Driver_t> driver, std::string deviceName,
                                     const thr::Event_t* cancel)
    : output_(output),
      style_(style),
      driver_(std::move(driver)),
      deviceName_(std::move(deviceName)),
      cancel_(cancel),
      out_(style == Style_t::Json ? stdout : stderr),
      lastMoveMs_(NowMs()) {
    thread_ = std::thread([this] { Loop(); });
}

ProgressPrinter_t::~ProgressPrinter_t() {
    Stop();
}

std::shared_ptr<RunProgress_t> ProgressPrinter_t::NewRecord() {
    auto progress = std::make_shared<ShownProgress_t>();
    const std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->progress = progress;
    slot_->phaseEvents = true;
    return progress;
}

ProgressPrinter_t::MakeRecord_t ProgressPrinter_t::RecordMaker() const {
    return [slot = slot_]() -> std::shared_ptr<RunProgress_t> {
        auto progress = std::make_shared<ShownProgress_t>();
        const std::lock_guard<std::mutex> lock(slot->mutex);
        slot->progress = progress;
        return progress;
    };
}

void ProgressPrinter_t::Stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stop_.Set();
    thread_.join();
    Draw(true);
    EndLine();
    std::fflush(out_);
}

void ProgressPrinter_t::EndLine() {
    if (lineOpen_) {
        std::fputc('\n', out_);
        lineOpen_ = false;
    }
}

void ProgressPrinter_t::Loop() {
    // The abort path: its own handle, opened only when needed, with an event that never
    // fires, so that its requests are not themselves turned into cancellations.
    thr::Event_t never(true, false);
    std::unique_ptr<usb::DataCardDevice_t> aborter;
    for (;;) {
        const bool cancelled = cancel_ != nullptr && cancel_->Wait(0);
        std::shared_ptr<const ShownProgress_t> progress;
        {
            const std::lock_guard<std::mutex> lock(slot_->mutex);
            if (slot_->phaseEvents) {
                progress = slot_->progress;
            }
        }
        // A phase that begins is drawn at once, so that a short one is not missed.
        const std::uint32_t waitMs = cancelled ? kAbortMs : kDrawMs;
        const std::size_t woken =
            progress ? thr::WaitForAny({&stop_, &wake_, &progress->PhaseChanged()}, waitMs)
                     : thr::WaitForAny({&stop_, &wake_}, waitMs);
        if (woken == 0) {
            return;
        }
        if (cancelled) {
            try {
                if (!aborter && driver_) {
                    aborter = std::make_unique<usb::DataCardDevice_t>(*driver_, never, deviceName_);
                }
                if (aborter) {
                    aborter->AbortPipes();
                }
            } catch (const std::exception&) {
                // The programmer may be gone already; the command reports what happened.
            }
        }
        Draw(false);
    }
}

void ProgressPrinter_t::Draw(bool last) {
    std::shared_ptr<ShownProgress_t> progress;
    {
        const std::lock_guard<std::mutex> lock(slot_->mutex);
        progress = slot_->progress;
    }
    const std::uint64_t now = NowMs();
    if (!progress) {
        return;
    }
    const auto begun = progress->TakeBegun();
    const auto snap = progress->Read();
    const bool moved =
        !seen_ || snap.phase != seenPhase_ || snap.current != seenDone_ || !begun.empty();
    if (moved) {
        seen_ = true;
        seenPhase_ = snap.phase;
        seenDone_ = snap.current;
        lastMoveMs_ = now;
        stallShown_ = false;
    } else if (!last && !stallShown_ && style_ != Style_t::Json &&
               now - lastMoveMs_ >= kStallSeconds * 1000) {
        EndLine();
        std::fprintf(out_, "%s\n", kStallText);
        std::fflush(out_);
        stallShown_ = true;
    }
    // Phases that began and ended since the last look are shown as they began.
    for (std::size_t i = 0; i < begun.size(); ++i) {
        const bool current = i + 1 == begun.size() && begun[i].phase == snap.phase;
        if (!current && *PhaseText(begun[i].phase) != '\0' &&
            (!started_ || begun[i].phase != phase_)) {
            Emit(begun[i].phase, 0, begun[i].total, 0.0, 0, true, false, now);
        }
    }
    if (*PhaseText(snap.phase) == '\0' || (snap.phase == usb::Phase_t::Initializing && !started_)) {
        return;
    }
    const bool newPhase = !started_ || snap.phase != phase_;
    if (!newPhase && snap.current == done_) {
        return;
    }
    Emit(snap.phase, snap.current, snap.total, snap.percent, progress->ElapsedMs(), newPhase, last,
         now);
}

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

std::string PhaseLine(const ProgressView_t& v, bool newPhase) {
    std::string line = PhaseText(v.phase);
    if (!newPhase || v.percent > 0.0) {
        char number[32];
        std::snprintf(number, sizeof number, " %3.0f%%", std::floor(v.percent));
        line += number;
        if (v.remainingKnown && v.percent < 100.0) {
            line += ", " + Duration(v.remaining) + " left";
        }
        if (v.rate > 0) {
            std::snprintf(number, sizeof number, ", %.1f MB/s", v.rate / 1e6);
            line += number;
        }
    }
    return line;
}

std::string BarLine(const ProgressView_t& v) {
    const int filled = static_cast<int>(v.percent * kBarWidth / 100.0);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, ' ');
    std::string tail;
    if (v.rate > 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, ", %.1f MB/s", v.rate / 1e6);
        tail += speed;
    }
    if (v.remainingKnown && v.percent < 100.0) {
        tail += ", " + Duration(v.remaining) + " left";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-20s [%s] %3.0f%%%s", PhaseText(v.phase), bar.c_str(),
                  std::floor(v.percent), tail.c_str());
    return line;
}

void ProgressPrinter_t::Emit(usb::Phase_t phase, std::uint64_t done, std::uint64_t total,
                             double percent, std::uint32_t elapsedMs, bool newPhase, bool last,
                             std::uint64_t now) {
    const ProgressView_t view = ViewOf(phase, done, total, percent, elapsedMs, blockSize_);
    switch (style_) {
        case Style_t::Json:
            output_.Line(ProgressObject(output_.Command(), output_.Programmer(), view));
            break;
        case Style_t::Lines: {
            if (!newPhase && !last && now - lastLineMs_ < kLineMs) {
                return;  // nothing is recorded as shown: the next tick tries again
            }
            std::fprintf(out_, "%s\n", PhaseLine(view, newPhase).c_str());
            lastLineMs_ = now;
            break;
        }
        case Style_t::Bar: {
            if (newPhase) {
                EndLine();
            }
            std::fprintf(out_, "\r%s\x1b[K", BarLine(view).c_str());
            lineOpen_ = true;
            break;
        }
    }
    std::fflush(out_);
    started_ = true;
    phase_ = phase;
    done_ = done;
}

}  // namespace cli
