/*
 * Holds the text of the program's own error dialog and shows it through whichever display is
 * installed. The dialog display and the message box hook share one mutex; each show copies its
 * hook under the lock and calls it outside. A dialog comes from a report error and its serialised
 * report, or, in the fallback form, from the six values and the current time.
 */
#include "err/OldErrDlg.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "glo/FormatText.h"
#include "win/AppMetaData.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace err {
namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}
OldErrDlgDisplay_t& DialogHook() {
    static OldErrDlgDisplay_t hook;
    return hook;
}
ErrorMessageDisplay_t& MessageHook() {
    static ErrorMessageDisplay_t hook;
    return hook;
}

void WriteToStderr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    // Flushes at once so the text reaches the terminal even if the process ends right after.
    std::fflush(stderr);
}

}  // namespace

OldErrDlgDisplay_t SetOldErrDlgDisplay(OldErrDlgDisplay_t display) {
    std::lock_guard<std::mutex> lock(HookMutex());
    return std::exchange(DialogHook(), std::move(display));
}

ErrorMessageDisplay_t SetErrorMessageDisplay(ErrorMessageDisplay_t display) {
    std::lock_guard<std::mutex> lock(HookMutex());
    return std::exchange(MessageHook(), std::move(display));
}

void ShowErrorMessage(const std::string& text) {
    ErrorMessageDisplay_t hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = MessageHook();
    }
    if (hook) {
        hook(text);
    } else {
        WriteToStderr(text + "\n");
    }
}

OldErrDlg_t::OldErrDlg_t(const ClientError_t& error, std::string reportText, std::string reportPath)
    : information_(error.ErrorInformationText()),
      reportText_(std::move(reportText)),
      reportPath_(std::move(reportPath)) {}

OldErrDlg_t::OldErrDlg_t(const std::string& file, std::uint16_t line, const std::string& message,
                         const std::string& subId,
                         const glo::Optional_t<std::uint32_t>& programAddress,
                         const glo::StackTrace_t& stackTrace)
    : information_(FallbackErrorInformationText(file, line, message, subId, programAddress,
                                                stackTrace, glo::Time_t::Now())) {}

std::string OldErrDlg_t::Caption() const {
    return win::AppMetaData::Get().ProductName();
}

std::string OldErrDlg_t::StaticText() const {
    const win::AppMetaData& facts = win::AppMetaData::Get();
    if (facts.IsRelease()) {
        return win::LoadText(win::kTextSupportRelease, GLO_HERE);
    }
    return glo::FormatText(win::LoadText(win::kTextSupportBeta, GLO_HERE), {facts.BetaEmail()},
                           GLO_HERE);
}

std::string OldErrDlg_t::EditText() const {
    const std::string text =
        win::LoadText(win::kTextErrorInformation, GLO_HERE) + "\n" + information_;
    std::string out;
    // The extra room covers a few inserted '\r' characters; any more are simply appended.
    out.reserve(text.size() + 16);
    for (const char c : text) {
        // Each '\n' gets a '\r' before it: "a\nb" becomes "a\r\nb".
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

const std::string& OldErrDlg_t::ClipboardText() const {
    // Returns a reference into this object, which is valid only while the dialog lives.
    return reportText_.empty() ? information_ : reportText_;
}

void OldErrDlg_t::DoModal(const OldErrDlgDisplay_t& otherwise) const {
    OldErrDlgDisplay_t hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = DialogHook();
    }
    if (hook) {
        // The installed hook wins over the caller's `otherwise`, so a front end's own dialog
        // display takes precedence over the plain display that FatalDialog_t::Show wraps.
        hook(*this);
    } else if (otherwise) {
        otherwise(*this);
    } else {
        // With no hook and no `otherwise`, the terminal form goes to standard error.
        WriteToStderr(OldErrDlgTerminalText(*this));
    }
}

std::string OldErrDlgTerminalText(const OldErrDlg_t& dialog) {
    std::string text = dialog.Caption() + "\n\n" + dialog.StaticText() + "\n\n" +
                       win::LoadText(win::kTextErrorInformation, GLO_HERE) +
                       dialog.ErrorInformation() + "\n";
    // On the terminal, the report file's path stands in for the copy button.
    if (!dialog.ReportPath().empty()) {
        text += "\nReport file: " + dialog.ReportPath() + "\n";
    }
    return text;
}

}  // namespace err
