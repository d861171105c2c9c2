#pragma once
// The terminal front end of one run: the UI loop on the main thread, the progress
// display, the message boxes and the fatal-error dialog, served to workers through
// Window(). Create it on the main thread, start the workers with Window(), then
// RunModal until the progress display ends.

#include <cstdio>
#include <memory>

#include "dio/UIWindow.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "term/TerminalMessageBoxes.h"
#include "term/TerminalProgress.h"
#include "term/UiLoop.h"
#include "tui/ProgressDlgServer.h"

namespace term {

struct FrontendOptions_t {
    Answer_t answer = Answer_t::Ask;
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    // Null: decided from whether `out` (and, for questions, `in`) is a terminal.
    const bool* terminal = nullptr;
    bool indefinite = false;
};

class Frontend_t {
public:
    explicit Frontend_t(const FrontendOptions_t& options = {});
    ~Frontend_t();
    Frontend_t(const Frontend_t&) = delete;
    Frontend_t& operator=(const Frontend_t&) = delete;

    // The server window workers' access points post to.
    const dio::UIWindowPtr_t& Window() const noexcept { return server_->Window(); }
    TerminalProgress_t& Progress() noexcept { return progress_; }
    TerminalMessageBoxes_t& MessageBoxes() noexcept { return boxes_; }
    UiLoop_t& Loop() noexcept { return *loop_; }

    // Serves the workers' calls until the progress display ends; Ctrl-C is a cancel
    // request. Returns how it ended.
    tui::DialogResult_t RunModal();

private:
    std::shared_ptr<UiLoop_t> loop_;
    TerminalProgress_t progress_;
    TerminalMessageBoxes_t boxes_;
    err::FatalDialog_t fatalDialog_;
    err::FatalDialogRef_t fatalRef_;
    std::unique_ptr<tui::ProgressDlgServer_t> server_;
};

}  // namespace term
