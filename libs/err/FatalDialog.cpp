/*
 * Starts the fatal-error path on the calling thread. A catch site builds a FatalDialog_t from its
 * exception, which becomes the six values through FatalValuesOf and goes to Show; Show wraps the
 * front end's plain display into an error-dialog display and runs RunFatalErrorPath. The display
 * sits in a function-local static behind its own mutex, so any thread may swap it.
 */
#include "err/FatalDialog.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "err/FatalErrorPath.h"
#include "win/StructuredException.h"

namespace err {
namespace {

// Function-local statics are built on first use, so the lock and the display exist whenever a
// failure first needs them.
std::mutex& DisplayMutex() {
    static std::mutex m;
    return m;
}
FatalDialogDisplay_t& Display() {
    static FatalDialogDisplay_t display;
    return display;
}

}  // namespace

FatalDialogDisplay_t SetFatalDialogDisplay(FatalDialogDisplay_t display) {
    std::lock_guard<std::mutex> lock(DisplayMutex());
    // Returns the previous display so a caller can put it back later.
    return std::exchange(Display(), std::move(display));
}

std::string FatalDialogPlainText(const FatalValues_t& v) {
    std::string text =
        "Error: " + v.message + "\nFile: " + v.file + "\nLine: " + std::to_string(v.line);
    if (!v.subId.empty()) {
        text += "\nSub Id: " + v.subId;
    }
    if (v.programAddress.IsSet()) {
        text += "\nProgram Address: " + std::to_string(*v.programAddress);
    }
    if (!v.stackTrace.empty()) {
        text += "\nStack Trace:";
        for (const auto a : v.stackTrace) {
            text += ' ';
            text += std::to_string(a);
        }
    }
    return text + "\n";
}

FatalDialog_t::FatalDialog_t(const glo::Exception_t& e) {
    FatalDialogIntf_t::Show(FatalValuesOf(e));
}

FatalDialog_t::FatalDialog_t(const char* file, int line, const win::StructuredException_t& e) {
    FatalDialogIntf_t::Show(FatalValuesOf(file, line, e));
}

FatalDialog_t::FatalDialog_t(const char* file, int line, const std::exception& e) {
    FatalDialogIntf_t::Show(FatalValuesOf(file, line, e));
}

void FatalDialog_t::Show(const std::string& file, std::uint16_t line, const std::string& message,
                         const std::string& subId,
                         const glo::Optional_t<std::uint32_t>& programAddress,
                         const glo::StackTrace_t& stackTrace) {
    try {
        const FatalValues_t values{file, line, message, subId, programAddress, stackTrace};
        FatalDialogDisplay_t display;
        {
            std::lock_guard<std::mutex> lock(DisplayMutex());
            // The display is copied under the lock and called outside it, so a display that
            // installs another one cannot deadlock on the non-recursive mutex.
            display = Display();
        }
        // The report file and the external reporter first; a front end that installed
        // only the plain display gets the error dialog in that form.
        OldErrDlgDisplay_t plain;
        if (display) {
            // The wrapper passes the dialog's report path, which is empty for the fallback dialog,
            // along with the six values.
            plain = [display, values](const OldErrDlg_t& dialog) {
                display(values, dialog.ReportPath());
            };
        }
        RunFatalErrorPath(file, line, message, subId, programAddress, stackTrace, plain);
    } catch (...) {
        // The last resort itself must not fail its caller.
    }
}

}  // namespace err
