/*
 * Turns changes of the progress model into terminal output. OnChanged sends the caption and the
 * top line to PrintLine. The middle line, bottom line and bar go either to DrawStatus, which
 * redraws one status row on a terminal, or to plain lines that lastPhase_ and lastTenth_ keep from
 * repeating. BreakLine ends the status row before other output, and EndDialog and the destructor
 * both call it.
 */
#include "term/TerminalProgress.h"

namespace term {

TerminalProgress_t::TerminalProgress_t(std::FILE* out, bool terminal, bool indefinite)
    : tui::ProgressDlgModel_t(indefinite), out_(out), terminal_(terminal), rows_(out) {}

TerminalProgress_t::~TerminalProgress_t() {
    BreakLine();
}

void TerminalProgress_t::BreakLine() {
    if (terminal_) {
        rows_.End();
    }
}

void TerminalProgress_t::PrintLine(const std::string& text) {
    if (terminal_) {
        rows_.Commit(text);
        return;
    }
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void TerminalProgress_t::DrawStatus() {
    const std::string phase = ItemText(tui::kMiddleLine);
    const std::string percent = ItemText(tui::kBottomLine);
    // The percentage gets a leading space only when it is present, so an empty percentage leaves
    // no trailing blank after the phase.
    const std::vector<std::string> tail = {percent.empty() ? percent : " " + percent};
    if (!IsBarVisible()) {
        rows_.Show({phase + tail.front()});
        return;
    }
    BarFill_t fill;
    if (IsIndefinite()) {
        // A block that moves one step per update while the animation runs.
        if (IsAnimating()) {
            ++spinner_;
        }
        // The block steps only while animating; the modulo keeps it small as spinner_ keeps
        // growing.
        fill.block = static_cast<int>(spinner_ % 1024);
    } else {
        // Position is treated as a percentage: a Position of 42 fills the bar to 0.42.
        fill.fraction = static_cast<double>(Position()) / 100.0;
    }
    rows_.Show({FitBar(phase, fill, tail, rows_.Width())});
}

void TerminalProgress_t::OnChanged(std::uint32_t control) {
    if (control == 0) {  // the caption
        if (!Caption().empty()) {
            PrintLine(Caption());
        }
        return;
    }
    if (control == tui::kTopLine) {
        if (!ItemText(tui::kTopLine).empty()) {
            PrintLine(ItemText(tui::kTopLine));
        }
        return;
    }
    if (terminal_) {
        if (control == tui::kMiddleLine || control == tui::kBottomLine ||
            control == tui::kProgressBar) {
            DrawStatus();
        }
        return;
    }
    // Plain lines: a new phase, then the percentage at each tenth.
    const std::string phase = ItemText(tui::kMiddleLine);
    if (control == tui::kMiddleLine && phase != lastPhase_) {
        lastPhase_ = phase;
        // Resetting the tenth makes the first percentage of the new phase print, even if it has
        // the same tenth as the previous phase.
        lastTenth_ = -1;
        if (!phase.empty()) {
            PrintLine(phase);
        }
    } else if (control == tui::kBottomLine) {
        // Positions 40 to 49 share tenth 4, so only the first of them prints a line.
        const int tenth = static_cast<int>(Position()) / 10;
        const std::string percent = ItemText(tui::kBottomLine);
        if (tenth != lastTenth_ && !percent.empty()) {
            lastTenth_ = tenth;
            PrintLine(percent);
        }
    }
}

void TerminalProgress_t::OnFinish() {
    if (onFinish_) {
        onFinish_();
    }
}

void TerminalProgress_t::EndDialog(tui::DialogResult_t result) {
    tui::ProgressDlgModel_t::EndDialog(result);
    // The status row is ended before onEnd_ runs, so anything the callback prints starts on a line
    // of its own.
    BreakLine();
    if (onEnd_) {
        onEnd_(result);
    }
}

}  // namespace term
