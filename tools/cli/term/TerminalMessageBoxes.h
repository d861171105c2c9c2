#pragma once
// Message boxes of cardwright-cli as terminal questions. A box with only an OK button is
// printed. A Yes/No (or OK/Cancel) box is a question: answered by the --yes or --no
// option when one was given, else asked on the terminal ("[y/N]", the default answer in
// capitals; Yes/No boxes of style 308 default to No). Without a terminal and without an
// option the question is refused: a message says how to answer it, and the answer is
// the safe one, No (or Cancel).
//
// With a cancel event (SetCancel), a question that waits on the terminal also waits for the
// event: once it is set (SIGINT, SIGTERM or SIGHUP), the question ends at once, answered No
// (or Cancel), and Cancelled() tells the caller that the command was cancelled rather than
// declined. A question asked after the event was set ends the same way without waiting.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tui/MessageBox.h"

namespace thr {
class Event_t;
}

namespace term {

enum class Answer_t { Ask, Yes, No };

class TerminalMessageBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    // `in` is read only when `interactive` (it and the output are a terminal).
    TerminalMessageBoxes_t(Answer_t answer, std::FILE* in, std::FILE* out, bool interactive);

    std::int32_t ShowMessageBox(const std::string& text, std::uint32_t type,
                                std::uint32_t helpId) override;

    // Runs before each box, to end a progress status line.
    void SetBeforeShow(std::function<void()> hook) { beforeShow_ = std::move(hook); }
    // True once a question was refused for want of a terminal and an option.
    bool Refused() const noexcept { return refused_; }
    // The event that ends a waiting question; it must outlive the boxes (null: none).
    void SetCancel(const thr::Event_t* cancel) noexcept { cancel_ = cancel; }
    // True once a question ended because the cancel event was set.
    bool Cancelled() const noexcept { return cancelled_; }
    // Quiet: a question answered by --yes or --no is not shown.
    void SetQuiet(bool quiet) noexcept { quiet_ = quiet; }

private:
    // Reads one answer line, waiting for the terminal or the cancel event. 1: a line,
    // 0: the end of input, -1: cancelled.
    int ReadAnswer(std::string& line);

    Answer_t answer_;
    std::FILE* in_;
    std::FILE* out_;
    bool interactive_;
    bool refused_ = false;
    bool cancelled_ = false;
    const thr::Event_t* cancel_ = nullptr;
    std::string pending_;  // typed beyond the last answer line, read with the cancel event
    bool quiet_ = false;
    std::function<void()> beforeShow_;
};

}  // namespace term
