#include "term/ErrorDisplay.h"

#include "err/FatalDialog.h"

namespace term {

void InstallErrorDisplay(std::FILE* out) {
    err::SetFatalDialogDisplay([out](const err::FatalValues_t& values) {
        const std::string text = err::FatalDialogPlainText(values);
        std::fprintf(out, "cardwright-cli: unexpected error\n%s", text.c_str());
        std::fflush(out);
    });
}

}  // namespace term
