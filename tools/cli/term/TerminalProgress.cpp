#include "term/TerminalProgress.h"

namespace term {
namespace {
constexpr int kBarWidth = 30;
}  // namespace

TerminalProgress_t::TerminalProgress_t(std::FILE* out, bool terminal, bool indefinite)
    : tui::ProgressDlgModel_t(indefinite), out_(out), terminal_(terminal) {}

TerminalProgress_t::~TerminalProgress_t() {
    BreakLine();
}

void TerminalProgress_t::BreakLine() {
    if (statusShown_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        statusShown_ = false;
    }
}

void TerminalProgress_t::PrintLine(const std::string& text) {
    if (terminal_) {
        if (statusShown_) {
            std::fputs("\r\x1b[K", out_);
            statusShown_ = false;
        }
    }
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void TerminalProgress_t::DrawStatus() {
    std::string line = ItemText(tui::kMiddleLine);
    if (IsBarVisible()) {
        std::string bar(kBarWidth, ' ');
        if (IsIndefinite()) {
            // A block that moves one step per update while the animation runs.
            if (IsAnimating()) {
                ++spinner_;
            }
            const unsigned at = spinner_ % (kBarWidth - 3);
            bar.replace(at, 3, "===");
        } else {
            const auto filled = static_cast<int>(Position()) * kBarWidth / 100;
            bar.replace(0, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
        }
        line += (line.empty() ? "[" : " [") + bar + "]";
    }
    const std::string percent = ItemText(tui::kBottomLine);
    if (!percent.empty()) {
        line += " " + percent;
    }
    std::fprintf(out_, "\r\x1b[K%s", line.c_str());
    std::fflush(out_);
    statusShown_ = true;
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
        lastTenth_ = -1;
        if (!phase.empty()) {
            PrintLine(phase);
        }
    } else if (control == tui::kBottomLine) {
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
    BreakLine();
    if (onEnd_) {
        onEnd_(result);
    }
}

}  // namespace term
