/*
 * Turns message boxes into terminal questions. ShowMessageBox prints boxes without a question. It
 * answers Yes/No and OK/Cancel boxes from the preset answer, refuses them when there is no
 * terminal, or prompts until a known reply arrives. ReadAnswer supplies each reply line: through
 * stdio, or through ReadBeside when a cancel event and a descriptor exist, keeping typed-ahead
 * input in pending_. Once cancelled_ is set it stays set, and every later question returns the
 * negative answer without reading.
 */
#include "term/TerminalMessageBoxes.h"

#include <algorithm>
#include <cctype>

#include "glo/Exception.h"
#include "term/Terminal.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"

namespace term {

TerminalMessageBoxes_t::TerminalMessageBoxes_t(Answer_t answer, std::FILE* in, std::FILE* out,
                                               bool interactive)
    : answer_(answer), in_(in), out_(out), interactive_(interactive) {}

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return {};
    }
    // Example: "  yes\n" gives b = 2 and a last non-blank at 4, so substr(2, 3) is "yes".
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Reads one line; false at the end of input.
bool ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(in)) != EOF) {
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    // A final line without a newline still counts; only an empty remainder at the end of input
    // reports false.
    return !line.empty();
}

}  // namespace

int TerminalMessageBoxes_t::ReadAnswer(std::string& line) {
    // Without a cancel event or a descriptor, the read goes through stdio and only the end of
    // input ends it.
    if (cancel_ == nullptr || !HasDescriptor(in_)) {
        return ReadLine(in_, line) ? 1 : 0;
    }
    // Read from the descriptor, beside the cancel event: the stream's own buffer is never
    // used, so what was typed ahead stays in pending_ for the next question.
    for (;;) {
        // pending_ is checked before waiting, so a second line typed ahead answers the next
        // question at once.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return 1;
        }
        char buffer[256];
        std::size_t got = 0;
        try {
            got = ReadBeside(in_, buffer, sizeof buffer, *cancel_);
        } catch (const glo::Terminate_t&) {
            return -1;
        }
        // Zero means the end of input or a read error. An unterminated remainder still becomes the
        // last line: "y" followed by Ctrl-D returns "y" with 1.
        if (got == 0) {
            line = pending_;
            pending_.clear();
            return line.empty() ? 0 : 1;
        }
        pending_.append(buffer, got);
    }
}

std::int32_t TerminalMessageBoxes_t::ShowMessageBox(const std::string& text, std::uint32_t type,
                                                    std::uint32_t /*helpId*/) {
    if (beforeShow_) {
        beforeShow_();
    }
    const std::uint32_t buttons = type & tui::kMbButtonMask;
    if (buttons != tui::kMbYesNo && buttons != tui::kMbOkCancel) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
        return tui::kIdOk;
    }
    const bool yesNo = buttons == tui::kMbYesNo;
    const std::int32_t yes = yesNo ? tui::kIdYes : tui::kIdOk;
    const std::int32_t no = yesNo ? tui::kIdNo : tui::kIdCancel;
    // Only DefButton2 makes No (or Cancel) the default. It picks the capital letter in the prompt
    // and the answer to an empty line.
    const bool defaultNo = (type & tui::kMbDefButtonMask) == tui::kMbDefButton2;

    if (answer_ != Answer_t::Ask) {
        const bool isYes = answer_ == Answer_t::Yes;
        if (!quiet_) {
            std::fprintf(out_, "%s\n%s (%s)\n", text.c_str(),
                         isYes ? (yesNo ? "Yes" : "OK") : (yesNo ? "No" : "Cancel"),
                         isYes ? "--yes" : "--no");
            std::fflush(out_);
        }
        return isYes ? yes : no;
    }
    // A cancel seen earlier, or an event already set, ends the question without printing or
    // reading.
    if (cancelled_ || (cancel_ != nullptr && cancel_->Wait(0))) {
        cancelled_ = true;
        return no;
    }
    if (!interactive_) {
        refused_ = true;
        std::fprintf(out_,
                     "%s\nThis question needs an answer, but there is no terminal to ask on. "
                     "Run again with --yes or --no to answer it. Answered %s.\n",
                     text.c_str(), yesNo ? "No" : "Cancel");
        std::fflush(out_);
        return no;
    }
    // The capital letter marks the answer an empty line gives; for example, a Yes/No box with
    // DefButton2 shows "[y/N]".
    const char* prompt = yesNo ? (defaultNo ? "[y/N]" : "[Y/n]") : (defaultNo ? "[o/C]" : "[O/c]");
    for (;;) {
        std::fprintf(out_, "%s %s ", text.c_str(), prompt);
        std::fflush(out_);
        std::string line;
        const int read = ReadAnswer(line);
        if (read <= 0) {
            std::fputc('\n', out_);
            std::fflush(out_);
            // Only a cancel (-1) sets cancelled_; the end of input also answers no, but the caller
            // sees it as declined rather than cancelled.
            cancelled_ = read < 0;
            return no;  // cancelled, or the end of input: the safe answer
        }
        const std::string a = Lower(Trim(line));
        if (a.empty()) {
            return defaultNo ? no : yes;
        }
        if (a == "y" || a == "yes" || (!yesNo && (a == "o" || a == "ok"))) {
            return yes;
        }
        if (a == "n" || a == "no" || (!yesNo && (a == "c" || a == "cancel"))) {
            return no;
        }
        // An unknown reply prints this hint and then asks the whole question again.
        std::fprintf(out_, "Please answer %s.\n", yesNo ? "yes or no" : "ok or cancel");
    }
}

}  // namespace term
