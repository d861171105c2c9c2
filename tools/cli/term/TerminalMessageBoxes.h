#pragma once
// Message boxes of cardwright-cli as terminal questions. A box with only an OK button is
// printed. A Yes/No (or OK/Cancel) box is a question: answered by the --yes or --no
// option when one was given, else asked on the terminal ("[y/N]", the default answer in
// capitals; Yes/No boxes of style 308 default to No). Without a terminal and without an
// option the question is refused: a message says how to answer it, and the answer is
// the safe one, No (or Cancel).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tui/MessageBox.h"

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
    // Quiet: a question answered by --yes or --no is not shown.
    void SetQuiet(bool quiet) noexcept { quiet_ = quiet; }

private:
    Answer_t answer_;
    std::FILE* in_;
    std::FILE* out_;
    bool interactive_;
    bool refused_ = false;
    bool quiet_ = false;
    std::function<void()> beforeShow_;
};

}  // namespace term
