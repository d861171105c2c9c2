/*
 * Runs the fatal-error path. It appends the failure to the report file, then starts the external
 * reporter or shows the error dialog with the report. Any failure ends in the fallback dialog
 * built from the six values alone; a reporter that fails to start first gets a message box.
 */
#include "err/FatalErrorPath.h"

#include "err/ClientError.h"
#include "err/ErrorReporter.h"
#include "err/ErrorReporterLaunchFailureException.h"
#include "err/LogFile.h"
#include "err/OldErrDlg.h"
#include "glo/FormatText.h"
#include "win/AppMetaData.h"
#include "win/Error.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace err {

bool RunFatalErrorPath(const std::string& file, std::uint16_t line, const std::string& message,
                       const std::string& subId,
                       const glo::Optional_t<std::uint32_t>& programAddress,
                       const glo::StackTrace_t& stackTrace,
                       const OldErrDlgDisplay_t& otherwise) noexcept {
    bool completed = false;
    try {
        const ClientError_t error(file, line, message, subId, programAddress, stackTrace);
        std::string reportText;
        std::string reportPath;
        {
            LogFile_t log;
            log.AddError(error);
            reportText = log.GetReportText();
            reportPath = log.Path();
        }
        if (ERR_ErrorReporterSupported()) {
            ERR_LaunchErrorReporter(0, win::AppMetaData::Get().ProductName());
        } else {
            OldErrDlg_t(error, reportText, reportPath).DoModal(otherwise);
        }
        // This is reached only when every step succeeded; any catch leaves it false, and the
        // fallback runs.
        completed = true;
    } catch (const win::FileError_t&) {
    } catch (const ErrorReporterLaunchFailureException_t&) {
        // Failures while loading or formatting this message are swallowed, so the fallback dialog
        // still appears.
        try {
            const std::string product = win::AppMetaData::Get().ProductName();
            ShowErrorMessage(glo::FormatText(win::LoadText(win::kTextReporterStartFailed, GLO_HERE),
                                             {product}, GLO_HERE));
        } catch (...) {
        }
    } catch (...) {
    }
    if (!completed) {
        try {
            // The fallback needs no report file and no key store, only the six values and the
            // current time.
            OldErrDlg_t(file, line, message, subId, programAddress, stackTrace).DoModal(otherwise);
        } catch (...) {
        }
    }
    return completed;
}

}  // namespace err
