#pragma once
// The status display of a terminal: live rows at the bottom, redrawn in place as they
// change, and lines committed above them that stay. Every line is cut to the terminal's
// width (read again after each SIGWINCH), so that none wraps and a redraw always lands on
// the rows it replaces. The progress displays of every command, with one programmer or
// several, draw through it; FitBar makes their status lines.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace term {

// The columns a text takes: one for each UTF-8 character.
std::size_t TextColumns(const std::string& text);
// The text cut to at most `width` columns, never inside a UTF-8 character.
std::string FitText(const std::string& text, std::size_t width);

// How a bar is filled: a share of its cells from the left, or, for work of unknown length,
// a block of three cells at step `block` of its way across (when block >= 0).
struct BarFill_t {
    double fraction = 0;  // 0 to 1
    int block = -1;
};

// A status line of at most `width` columns: `head`, a bar of 10 to 30 cells, then the parts
// of `tail`, each with its own leading separator (" 42%", ", 1:05 left"). Where a bar of 10
// cells does not fit, tail parts after the first are left out, the last first; where it
// still does not fit, the line has no bar and is cut to the width.
std::string FitBar(const std::string& head, const BarFill_t& fill,
                   const std::vector<std::string>& tail, std::size_t width);

class StatusRows_t {
public:
    // Draws on `out` (not owned), which should be a terminal.
    explicit StatusRows_t(std::FILE* out);
    StatusRows_t(const StatusRows_t&) = delete;
    StatusRows_t& operator=(const StatusRows_t&) = delete;

    // The columns a line may take: one less than the terminal's (a line that fills the last
    // column leaves the cursor waiting to wrap), 79 when the terminal does not say.
    std::size_t Width();

    // Draws `rows` in place of the live rows drawn last; the cursor stays at the end of the
    // last row.
    void Show(const std::vector<std::string>& rows);
    // Writes `line` where the live rows begin; it stays there, and the next Show draws the
    // live rows below it.
    void Commit(const std::string& line);
    // Leaves the live rows on the screen and moves to the line below them: what follows
    // (a question, a message, the result) starts on a line of its own.
    void End();

private:
    // Moves to the start of the first live row.
    void Top();
    // After a change of the window's size the live rows drawn before may have been wrapped
    // anew: they are left as they are, and drawing starts below them.
    void FollowResize();

    std::FILE* out_;
    std::size_t shown_ = 0;  // live rows on the screen, the cursor at the end of the last
    std::size_t columns_ = 0;
    unsigned changes_ = 0;
    bool measured_ = false;
};

}  // namespace term
