/*
 * Draws live status rows in place with ANSI escapes and commits lines above them. Widths count one
 * column per UTF-8 lead byte, and every line is cut so that none wraps. StatusRows_t keeps the
 * number of live rows on screen in shown_, which Top uses to climb back to the first. Show sets
 * it, while Commit and End reset it to zero. Show and Commit first check for a resize, so old rows
 * that may have rewrapped are left behind.
 */
#include "term/StatusRows.h"

#include <algorithm>

#include "term/Terminal.h"

namespace term {

namespace {

constexpr std::size_t kMinBar = 10;
constexpr std::size_t kMaxBar = 30;
constexpr std::size_t kUnknownColumns = 80;

// UTF-8 continuation bytes look like 10xxxxxx; every other byte starts a character.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string Cells(const BarFill_t& fill, std::size_t cells) {
    std::string bar(cells, ' ');
    if (fill.block >= 0) {
        if (cells >= 3) {
            // The block wraps around: with 20 cells and block 25 it starts at 25 % 18 = 7, filling
            // cells 7 to 9.
            const std::size_t at = static_cast<std::size_t>(fill.block) % (cells - 2);
            bar.replace(at, 3, "===");
        }
        return bar;
    }
    const double fraction = std::clamp(fill.fraction, 0.0, 1.0);
    // Rounds down: 0.5 of 20 cells fills 10 with '#'.
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(cells));
    bar.replace(0, filled, filled, '#');
    return bar;
}

std::string TrimRight(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

std::size_t TextColumns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string FitText(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Stops at the first byte of character number width+1: "abcd" at width 3 gives "abc".
        if (!IsContinuation(text[i]) && columns++ == width) {
            return text.substr(0, i);
        }
    }
    return text;
}

std::string FitBar(const std::string& head, const BarFill_t& fill,
                   const std::vector<std::string>& tail, std::size_t width) {
    // "head [bar]tail...": the brackets and the space before them take three columns.
    const std::string open = head.empty() ? "[" : " [";
    // For example, head "Write", tail " 42%" and ", 1:05 left", width 30: all parts need 23 fixed
    // columns, and 23 + 10 > 30. Dropping the last part needs 12, so the bar gets min(30, 18) = 18
    // cells and the line is exactly 30 columns.
    for (std::size_t parts = tail.size();; --parts) {
        std::size_t fixed = TextColumns(head) + TextColumns(open) + 1;
        for (std::size_t i = 0; i < parts; ++i) {
            fixed += TextColumns(tail[i]);
        }
        if (fixed + kMinBar <= width) {
            std::string line = head + open + Cells(fill, std::min(kMaxBar, width - fixed)) + "]";
            for (std::size_t i = 0; i < parts; ++i) {
                line += tail[i];
            }
            return line;
        }
        if (parts <= 1) {
            break;
        }
    }
    std::string line = TrimRight(head);
    for (const std::string& part : tail) {
        if (TextColumns(line) + TextColumns(part) > width) {
            break;
        }
        line += part;
    }
    return FitText(line, width);
}

StatusRows_t::StatusRows_t(std::FILE* out) : out_(out) {}

std::size_t StatusRows_t::Width() {
    // The terminal is asked again only when WindowChanges returns a value other than the one seen
    // last; 0 columns means unknown and becomes 80.
    const unsigned changes = WindowChanges();
    if (!measured_ || changes != changes_) {
        measured_ = true;
        changes_ = changes;
        columns_ = TerminalColumns(out_);
    }
    const std::size_t columns = columns_ != 0 ? columns_ : kUnknownColumns;
    return columns - 1;
}

void StatusRows_t::FollowResize() {
    const std::size_t before = columns_;
    const bool measured = measured_;
    Width();
    if (measured && columns_ != before) {
        End();
    }
}

void StatusRows_t::Top() {
    std::fputc('\r', out_);
    if (shown_ > 1) {
        std::fprintf(out_, "\x1b[%zuA", shown_ - 1);
    }
}

void StatusRows_t::Show(const std::vector<std::string>& rows) {
    FollowResize();
    const std::size_t width = Width();
    if (shown_ > 0) {
        Top();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::fprintf(out_, "%s\r%s\x1b[K", i == 0 ? "" : "\n", FitText(rows[i], width).c_str());
    }
    // Rows of a longer display drawn before go.
    std::fputs("\x1b[J", out_);
    std::fflush(out_);
    shown_ = rows.size();
}

void StatusRows_t::Commit(const std::string& line) {
    FollowResize();
    const std::size_t width = Width();
    if (shown_ > 0) {
        Top();
    }
    std::fprintf(out_, "\r%s\x1b[K\n\x1b[J", FitText(line, width).c_str());
    std::fflush(out_);
    shown_ = 0;
}

void StatusRows_t::End() {
    if (shown_ > 0) {
        std::fputc('\n', out_);
        std::fflush(out_);
        shown_ = 0;
    }
}

}  // namespace term
