#include "term/TerminalMessageBoxes.h"

#include <algorithm>
#include <cctype>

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
    return !line.empty();
}

}  // namespace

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
    if (!interactive_) {
        refused_ = true;
        std::fprintf(out_,
                     "%s\nThis question needs an answer, but there is no terminal to ask on. "
                     "Run again with --yes or --no to answer it. Answered %s.\n",
                     text.c_str(), yesNo ? "No" : "Cancel");
        std::fflush(out_);
        return no;
    }
    const char* prompt = yesNo ? (defaultNo ? "[y/N]" : "[Y/n]") : (defaultNo ? "[o/C]" : "[O/c]");
    for (;;) {
        std::fprintf(out_, "%s %s ", text.c_str(), prompt);
        std::fflush(out_);
        std::string line;
        if (!ReadLine(in_, line)) {
            std::fputc('\n', out_);
            return no;  // end of input: the safe answer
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
        std::fprintf(out_, "Please answer %s.\n", yesNo ? "yes or no" : "ok or cancel");
    }
}

}  // namespace term
