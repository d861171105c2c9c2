#include "term/ErrorDisplay.h"

#include <string>

#include "err/OldErrDlg.h"

namespace term {

// The error dialog on the terminal: caption, support text, "Error Information:" with the
// information, and the report file's path where the dialog has its copy button. The
// report itself is written by the fatal-error path before this is called.
void InstallErrorDisplay(std::FILE* out) {
    err::SetOldErrDlgDisplay([out](const err::OldErrDlg_t& dialog) {
        const std::string text = err::OldErrDlgTerminalText(dialog);
        std::fprintf(out, "cardwright-cli: unexpected error\n%s", text.c_str());
        std::fflush(out);
    });
    err::SetErrorMessageDisplay([out](const std::string& text) {
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    });
}

}  // namespace term
