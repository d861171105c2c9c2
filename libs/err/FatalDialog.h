#pragma once
// The fatal-error path on the calling thread (normally the UI thread).

#include <exception>
#include <functional>
#include <string>

#include "err/FatalDialogIntf.h"

namespace win {
class StructuredException_t;
}

namespace err {

// The front end's plain error display: shows the six values to the operator and returns
// when the operator has seen them. The fatal-error path (err/FatalErrorPath.h) uses it for
// the error dialog when no err::OldErrDlg_t display is installed. `reportPath` is the report
// file that holds the failure; empty when the report could not be written.
using FatalDialogDisplay_t =
    std::function<void(const FatalValues_t& values, const std::string& reportPath)>;
// Installs the display (empty restores the stderr one); returns the previous one.
FatalDialogDisplay_t SetFatalDialogDisplay(FatalDialogDisplay_t display);
// The plain text of the six values, as the stderr display writes it.
std::string FatalDialogPlainText(const FatalValues_t& values);

class FatalDialog_t : public FatalDialogIntf_t {
public:
    // Does nothing: the object served to workers behind err::FatalDialogRef_t.
    FatalDialog_t() = default;
    // Each of these runs the path for the failure before it returns.
    explicit FatalDialog_t(const glo::Exception_t& e);
    FatalDialog_t(const char* file, int line, const win::StructuredException_t& e);
    FatalDialog_t(const char* file, int line, const std::exception& e);

    using FatalDialogIntf_t::Show;
    // Runs the fatal-error path with the six values; raises nothing.
    void Show(const std::string& file, std::uint16_t line, const std::string& message,
              const std::string& subId, const glo::Optional_t<std::uint32_t>& programAddress,
              const glo::StackTrace_t& stackTrace) override;
};

}  // namespace err
