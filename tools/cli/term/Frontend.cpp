/*
 * Wires the progress display, message boxes and fatal dialog to one UI loop and to a server that
 * workers post to. Callbacks link them: a box breaks the progress line, the display's end stops
 * the loop, and an interrupt asks for cancel.
 */
#include "term/Frontend.h"

#include "term/Terminal.h"

namespace term {

Frontend_t::Frontend_t(const FrontendOptions_t& options)
    : loop_(std::make_shared<UiLoop_t>()),
      progress_(options.out, options.terminal ? *options.terminal : IsTerminal(options.out),
                options.indefinite),
      boxes_(
          options.answer, options.in, options.out,
          options.terminal ? *options.terminal : IsTerminal(options.in) && IsTerminal(options.out)),
      fatalRef_(fatalDialog_),
      server_(std::make_unique<tui::ProgressDlgServer_t>(loop_, progress_, boxes_, fatalRef_)) {
    boxes_.SetBeforeShow([this] { progress_.BreakLine(); });
    progress_.SetOnEnd([this](tui::DialogResult_t) { loop_->Quit(); });
    loop_->SetInterruptHandler([this] { progress_.RequestCancel(); });
}

Frontend_t::~Frontend_t() {
    // Calls still queued complete as undelivered; then the served objects go.
    loop_->Close();
    server_.reset();
}

tui::DialogResult_t Frontend_t::RunModal() {
    loop_->Run();
    return progress_.Result();
}

}  // namespace term
