#pragma once
// The progress dialog of cardwright-cli. On a terminal it keeps one status line, redrawn
// in place through the status rows (term/StatusRows.h), so that it never wraps: the phase,
// a bar and the percentage line ("Erasing card... [#####     ] 42% complete, 2 minute(s)
// remaining"); the caption and the top line are printed as lines of their own. Elsewhere (a pipe, a
// log file) it prints plain lines: each new phase, the percentage at every tenth of the bar, the
// caption and the top line.

#include <cstdio>
#include <functional>
#include <string>

#include "term/StatusRows.h"
#include "tui/ProgressDlgModel.h"

namespace term {

class TerminalProgress_t : public tui::ProgressDlgModel_t {
public:
    // Draws on `out` (not owned); `terminal` chooses the status line over plain lines.
    TerminalProgress_t(std::FILE* out, bool terminal, bool indefinite = false);
    ~TerminalProgress_t() override;
    TerminalProgress_t(const TerminalProgress_t&) = delete;
    TerminalProgress_t& operator=(const TerminalProgress_t&) = delete;

    // Called when the dialog ends (Close, or a cancel or OK request).
    void SetOnEnd(std::function<void(tui::DialogResult_t)> onEnd) { onEnd_ = std::move(onEnd); }
    // Called when the operator ends the dialog (the owner's finish hook).
    void SetOnFinish(std::function<void()> onFinish) { onFinish_ = std::move(onFinish); }

    // Ends the status line so that other output (a question, an error) starts on a
    // line of its own; the next change draws it again.
    void BreakLine();

protected:
    void OnChanged(std::uint32_t control) override;
    void OnFinish() override;
    void EndDialog(tui::DialogResult_t result) override;

private:
    void DrawStatus();
    void PrintLine(const std::string& text);

    std::FILE* out_;
    bool terminal_;
    StatusRows_t rows_;
    unsigned spinner_ = 0;
    std::string lastPhase_;
    int lastTenth_ = -1;
    std::function<void(tui::DialogResult_t)> onEnd_;
    std::function<void()> onFinish_;
};

}  // namespace term
