#pragma once
// The program's own error dialog (template 5609): caption, support text (5606 or 5611),
// "Error Information:" with the error's text, and a button that copies the report (or,
// without one, the error information) to the clipboard. Each front end draws it: it
// installs a display with SetOldErrDlgDisplay; without one the dialog is written to the
// terminal (standard error), with the report file's path in place of the copy button.

#include <cstdint>
#include <functional>
#include <string>

#include "err/ClientError.h"
#include "glo/NonCopyable.h"

namespace err {

// Control numbers of template 5609.
inline constexpr int kIdErrDlg = 5609;
inline constexpr int kIdErrDlgCopy = 5604;
inline constexpr int kIdErrDlgInformation = 5605;
inline constexpr int kIdErrDlgStatic = 5610;

class OldErrDlg_t;
using OldErrDlgDisplay_t = std::function<void(const OldErrDlg_t&)>;
// Installs the front end's display (empty restores the default); returns the previous one.
OldErrDlgDisplay_t SetOldErrDlgDisplay(OldErrDlgDisplay_t display);

// The front end's OK-only message box for the path's own messages (text 5602).
using ErrorMessageDisplay_t = std::function<void(const std::string& text)>;
ErrorMessageDisplay_t SetErrorMessageDisplay(ErrorMessageDisplay_t display);
// Shows the text in the installed message box, or on standard error.
void ShowErrorMessage(const std::string& text);

class OldErrDlg_t : private glo::NonCopyable_t {
public:
    // From a report error (asserts it holds one) and the serialised report (may be empty).
    OldErrDlg_t(const ClientError_t& error, std::string reportText,
                std::string reportPath = std::string());
    // The fallback: from the six values alone, no report.
    OldErrDlg_t(const std::string& file, std::uint16_t line, const std::string& message,
                const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
                const glo::StackTrace_t& stackTrace);

    // ProductName.
    std::string Caption() const;
    // Text 5606 for release builds, else 5611 with the beta e-mail address.
    std::string StaticText() const;
    // "Error Information:", a line break and the error information, every "\n" as "\r\n".
    std::string EditText() const;
    // What the copy button puts on the clipboard: the report text, or the error
    // information when there is no report.
    const std::string& ClipboardText() const;

    const std::string& ErrorInformation() const noexcept { return information_; }
    const std::string& ReportText() const noexcept { return reportText_; }
    // The report file the text came from; empty for the fallback.
    const std::string& ReportPath() const noexcept { return reportPath_; }

    // Shows the dialog through the installed display (else `otherwise`, else on the
    // terminal) and returns when it is closed.
    void DoModal(const OldErrDlgDisplay_t& otherwise = {}) const;

private:
    std::string information_;
    std::string reportText_;
    std::string reportPath_;
};

// The terminal form of the dialog.
std::string OldErrDlgTerminalText(const OldErrDlg_t& dialog);

}  // namespace err
