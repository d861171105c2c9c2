#pragma once
// The progress display of a run on several programmers: one row per programmer.
//  - On a terminal (standard error) the rows are redrawn in place a few times a second:
//    the programmer, then its phase, bar, percentage, MB/s and time left, or how it ended.
//  - Elsewhere, plain lines on standard error, each naming its programmer: each new phase,
//    then at most one a second per programmer.
//  - With --json, progress objects on standard output, each carrying its programmer.
// Once the run is cancelled it also releases transfers blocked in the driver, aborting
// every programmer's pipes from a handle of its own every 30 ms.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProgressPrinter.h"
#include "ShownProgress.h"
#include "thr/Event.h"

namespace usb {
class Driver_t;
class DataCardDevice_t;
}  // namespace usb

namespace cli {

class BatchBoard_t {
public:
    struct Row_t {
        std::string deviceName;
        std::string label;  // how the rows and lines name the programmer
    };

    // Starts drawing at once. `cancel` is not owned and must outlive the board.
    BatchBoard_t(std::string command, ProgressPrinter_t::Style_t style,
                 std::shared_ptr<usb::Driver_t> driver, std::vector<Row_t> rows,
                 const thr::Event_t& cancel);
    ~BatchBoard_t();
    BatchBoard_t(const BatchBoard_t&) = delete;
    BatchBoard_t& operator=(const BatchBoard_t&) = delete;

    // The progress record of a row; from any thread.
    std::shared_ptr<RunProgress_t> Record(std::size_t row) const { return rows_[row].progress; }
    // Bytes one erase unit of the row stands for, for its rate; from any thread.
    void SetBlockSize(std::size_t row, std::uint64_t bytes);
    // The row's programmer is done: its row shows `text` from now on.
    void Finish(std::size_t row, const std::string& text);
    // Runs `f` (a question on the terminal) with the display held, then draws the rows
    // afresh below what `f` printed.
    void Held(const std::function<void()>& f);
    // Draws the last state and ends the drawing thread.
    void Stop();

private:
    struct State_t {
        Row_t row;
        std::shared_ptr<ShownProgress_t> progress = std::make_shared<ShownProgress_t>();
        // Set by the row's worker, under stateMutex_.
        std::uint64_t blockSize = 0;
        std::string finished;  // how it ended, once it has
        // The drawing's own, under mutex_.
        bool closed = false;  // the last progress was drawn after the row finished
        bool started = false;
        usb::Phase_t phase = usb::Phase_t::Initializing;
        std::uint64_t done = ~std::uint64_t{0};
        std::uint64_t lastLineMs = 0;
        std::unique_ptr<usb::DataCardDevice_t> aborter;
    };

    void Loop();
    // With mutex_ held.
    void Draw(bool last);
    void DrawRow(State_t& s, bool last, std::uint64_t now, std::uint64_t blockSize);
    std::string RowText(const State_t& s, std::uint64_t blockSize,
                        const std::string& finished) const;
    void AbortPipes(State_t& s);

    std::string command_;
    ProgressPrinter_t::Style_t style_;
    std::shared_ptr<usb::Driver_t> driver_;
    const thr::Event_t& cancel_;
    std::FILE* out_;
    std::size_t labelWidth_ = 0;
    std::mutex mutex_;       // guards the drawing and the output
    std::mutex stateMutex_;  // guards what the workers set in the rows
    std::vector<State_t> rows_;
    std::size_t drawn_ = 0;  // rows on the screen below which the cursor stands
    thr::Event_t stop_{true, false};
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace cli
