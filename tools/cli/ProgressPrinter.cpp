#include "ProgressPrinter.h"

#include <cmath>
#include <memory>

#include "app/RunTexts.h"
#include "term/Terminal.h"
#include "usb/DataCardDevice.h"

namespace cli {

namespace {

constexpr std::uint32_t kDrawMs = 200;
constexpr std::uint32_t kAbortMs = 30;
constexpr int kBarWidth = 30;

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

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    }
    return out + "\"";
}

ProgressPrinter_t::Style_t ProgressPrinter_t::StyleFor(bool json) {
    if (json) {
        return Style_t::Json;
    }
    return term::IsTerminal(stderr) ? Style_t::Bar : Style_t::Lines;
}

ProgressPrinter_t::ProgressPrinter_t(const RunProgress_t& progress, Style_t style,
                                     const thr::Event_t& cancel,
                                     std::shared_ptr<usb::Driver_t> driver, std::string deviceName)
    : progress_(progress),
      style_(style),
      cancel_(cancel),
      driver_(std::move(driver)),
      deviceName_(std::move(deviceName)),
      out_(style == Style_t::Json ? stdout : stderr) {
    thread_ = std::thread([this] { Loop(); });
}

ProgressPrinter_t::~ProgressPrinter_t() {
    Stop();
}

void ProgressPrinter_t::Stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stop_.Set();
    thread_.join();
    Draw(true);
    if (lineOpen_) {
        std::fputc('\n', out_);
        lineOpen_ = false;
    }
    std::fflush(out_);
}

void ProgressPrinter_t::Loop() {
    // The abort path: its own handle, opened only when needed, with an event that never
    // fires, so that its requests are not themselves turned into cancellations.
    thr::Event_t never(true, false);
    std::unique_ptr<usb::DataCardDevice_t> aborter;
    for (;;) {
        const bool cancelled = cancel_.Wait(0);
        if (stop_.Wait(cancelled ? kAbortMs : kDrawMs)) {
            return;
        }
        if (cancelled) {
            try {
                if (!aborter) {
                    aborter = std::make_unique<usb::DataCardDevice_t>(*driver_, never, deviceName_);
                }
                aborter->AbortPipes();
            } catch (const std::exception&) {
                // The programmer may be gone already; the run reports what happened.
            }
        }
        Draw(false);
    }
}

void ProgressPrinter_t::Draw(bool last) {
    const auto snap = progress_.Read();
    const char* text = PhaseText(snap.phase);
    if (*text == '\0' || (snap.phase == usb::Phase_t::Initializing && !started_)) {
        return;
    }
    const bool newPhase = !started_ || snap.phase != phase_;
    if (!newPhase && snap.current == done_ && !last) {
        return;
    }
    const std::uint32_t elapsedMs = progress_.ElapsedMs();
    const double percent = snap.percent;
    const std::uint64_t unit = snap.phase == usb::Phase_t::ErasingCard ? blockSize_ : 1;
    const double rate =
        elapsedMs == 0 ? 0.0 : static_cast<double>(snap.current * unit) * 1000.0 / elapsedMs;
    const bool known = percent > 0.0 && percent < 100.0;
    const std::uint64_t remaining =
        percent >= 100.0 ? 0 : thr::RemainingSecondsFor(elapsedMs, percent);

    switch (style_) {
        case Style_t::Json: {
            std::string line = "{\"phase\":" + JsonString(text) +
                               ",\"done\":" + std::to_string(snap.current) +
                               ",\"total\":" + std::to_string(snap.total);
            char number[64];
            std::snprintf(number, sizeof number, ",\"percent\":%.1f", percent);
            line += number;
            line += ",\"remaining\":";
            line += known || percent >= 100.0 ? std::to_string(remaining) : "null";
            std::snprintf(number, sizeof number, ",\"bytesPerSecond\":%.0f", rate);
            line += number;
            std::fprintf(out_, "%s}\n", line.c_str());
            break;
        }
        case Style_t::Lines: {
            const int tenth = static_cast<int>(percent / 10.0);
            if (newPhase) {
                std::fprintf(out_, "%s\n", text);
            }
            if (newPhase || tenth != tenth_) {
                if (!(newPhase && tenth == 0)) {
                    std::fprintf(out_, "%s %d%%\n", text, tenth * 10);
                }
                tenth_ = tenth;
            }
            break;
        }
        case Style_t::Bar: {
            if (newPhase && lineOpen_) {
                std::fputc('\n', out_);
            }
            const int filled = static_cast<int>(percent * kBarWidth / 100.0);
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(kBarWidth, ' ');
            std::string tail = known ? ", " + Duration(remaining) + " remaining" : "";
            if (rate > 0) {
                char speed[32];
                std::snprintf(speed, sizeof speed, ", %.1f MB/s", rate / 1e6);
                tail += speed;
            }
            std::fprintf(out_, "\r%-20s [%s] %3.0f%%%s\x1b[K", text, bar.c_str(),
                         std::floor(percent), tail.c_str());
            lineOpen_ = true;
            break;
        }
    }
    std::fflush(out_);
    started_ = true;
    phase_ = snap.phase;
    done_ = snap.current;
}

}  // namespace cli
