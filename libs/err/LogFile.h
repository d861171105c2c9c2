#pragma once
// The XML error report file: "ErrorReport.xml" in the private folder "Velmor Error
// Reporting" under the user's temporary folder. Opened without sharing; one Error element
// is appended per fatal error.

#include <string>

#include "err/ClientError.h"
#include "err/ae1/ErrorReport.h"
#include "glo/NonCopyable.h"
#include "glo/SmartPtr.h"
#include "win/File.h"

namespace err {

inline constexpr const char* kReportFolderName = "Velmor Error Reporting";
inline constexpr const char* kReportFileName = "ErrorReport.xml";

// The report file's path, computed once per process; its folder is created (mode 0700) on
// every call when missing. Failure: win::FileError_t.
std::string ReportFilePath();

class LogFile_t : private glo::NonCopyable_t {
public:
    // Opens or creates the report file (a read-only file is made writable; a symbolic link
    // in its place is removed) and loads the report it holds. A file that does not parse,
    // or holds another kind of document, is replaced by an empty one.
    LogFile_t();
    explicit LogFile_t(std::string path);
    // Writes an unwritten report and closes the file; deletes it when it is empty. Never
    // raises.
    ~LogFile_t();

    // Appends the error to the report and writes the file.
    void AddError(const ClientError_t& error);
    // The whole report as XML text (UTF-8); empty when no report is loaded.
    std::string GetReportText() const;

    bool HasReport() const noexcept { return static_cast<bool>(report_); }
    const ae1::ErrorReport_t& Report() const { return *report_; }
    const std::string& Path() const noexcept { return path_; }

private:
    void Open();
    void Load();
    void Reset();
    void Write();

    std::string path_;
    win::File_t file_;
    glo::SmartPtr_t<ae1::ErrorReport_t> report_;
    bool dirty_ = false;
};

}  // namespace err
