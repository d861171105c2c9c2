#pragma once
// The progress display of the card commands. A thread of its own reads the run's progress
// record a few times a second and shows it: on a terminal one status line redrawn in place
// (phase, bar, percentage, time left); elsewhere plain lines (each phase, then every tenth);
// with --json one object per line on standard output:
//   {"phase":"Transferring data...","done":N,"total":N,"percent":P,"remaining":S,
//    "bytesPerSecond":R}
// ("remaining" is null until some progress shows). It also releases a transfer blocked in
// the driver once the run is cancelled, by aborting the programmer's pipes from a second
// handle every 30 ms, as the card-making run's progress watcher does.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "thr/Event.h"
#include "thr/PhasedProgress.h"
#include "usb/Phase.h"

namespace usb {
class Driver_t;
}

namespace cli {

using RunProgress_t = thr::PhasedProgress_t<usb::Phase_t>;

// The operator's text for a phase ("Erasing card..."); empty for phases without one.
const char* PhaseText(usb::Phase_t phase) noexcept;

// A JSON string literal for text (quotes, backslashes and control characters escaped).
std::string JsonString(const std::string& text);

class ProgressPrinter_t {
public:
    enum class Style_t { Bar, Lines, Json };

    // Bar on a terminal (stderr), plain lines elsewhere, or JSON lines on stdout.
    static Style_t StyleFor(bool json);

    // Starts drawing at once. cancel and progress are not owned and must outlive the printer.
    // After a cancel, the programmer's pipes are aborted through driver.
    ProgressPrinter_t(const RunProgress_t& progress, Style_t style, const thr::Event_t& cancel,
                      std::shared_ptr<usb::Driver_t> driver, std::string deviceName);
    ~ProgressPrinter_t();
    ProgressPrinter_t(const ProgressPrinter_t&) = delete;
    ProgressPrinter_t& operator=(const ProgressPrinter_t&) = delete;

    // Bytes one unit of the erase phase stands for (its unit is blocks), for the rate.
    void SetBlockSize(std::uint64_t bytes) noexcept { blockSize_ = bytes; }
    // Draws the last state and ends the thread; the status line is finished with a line feed.
    void Stop();

private:
    void Loop();
    void Draw(bool last);

    const RunProgress_t& progress_;
    Style_t style_;
    const thr::Event_t& cancel_;
    std::shared_ptr<usb::Driver_t> driver_;
    std::string deviceName_;
    std::FILE* out_;
    thr::Event_t stop_{true, false};
    std::uint64_t blockSize_ = 1;
    // What was shown last.
    bool started_ = false;
    usb::Phase_t phase_ = usb::Phase_t::Initializing;
    int tenth_ = -1;
    std::uint64_t done_ = ~std::uint64_t{0};
    bool lineOpen_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace cli
