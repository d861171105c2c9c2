#pragma once
// The fatal-error path: the failure is appended to the report file, then handed to the
// external error reporter or shown in the program's own error dialog. Every step is
// guarded; whatever fails, the operator sees a dialog, and nothing is raised.

#include <cstdint>
#include <string>

#include "err/OldErrDlg.h"
#include "glo/Exception.h"
#include "glo/Optional.h"

namespace err {

// `otherwise` draws the error dialog when no front end installed a display for it.
// Returns true when the full path completed (report written, reporter started or dialog
// shown); false when it ended in the fallback dialog.
bool RunFatalErrorPath(const std::string& file, std::uint16_t line, const std::string& message,
                       const std::string& subId,
                       const glo::Optional_t<std::uint32_t>& programAddress,
                       const glo::StackTrace_t& stackTrace,
                       const OldErrDlgDisplay_t& otherwise = {}) noexcept;

}  // namespace err
