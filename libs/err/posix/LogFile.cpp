/*
 * Keeps the persistent error report as a single ErrorReport document in a file under the temporary
 * folder. The constructor opens or creates the file and then loads it; it keeps the parsed report
 * only when it is an ErrorReport, and otherwise starts afresh with an empty file. AddError
 * rebuilds the report with one more entry and rewrites the whole file at once. The destructor
 * retries an unfinished write and deletes the file when it is still empty.
 */
#include "err/LogFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "err/ae1/ReportSchema.h"
#include "win/Error.h"
#include "win/LastError.h"
#include "win/MappedFile.h"
#include "win/MappedFileView.h"
#include "win/TempFolder.h"
#include "xml/Exception.h"
#include "xml/IStream.h"
#include "xml/OStream.h"

namespace err {
namespace {

constexpr std::uint32_t kReadWrite = win::kGenericRead | win::kGenericWrite;

// A file that is already missing is not an error.
void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        win::SetLastErrorFromErrno(errno);
        throw win::FileError_t(GLO_HERE, path);
    }
}

}  // namespace

// The folder path is computed once per process, but the folder is ensured on every call.
std::string ReportFilePath() {
    static const std::string folder = win::GetTempFolder() + kReportFolderName + "/";
    win::EnsureFolder(folder);
    return folder + kReportFileName;
}

LogFile_t::LogFile_t() : LogFile_t(ReportFilePath()) {}

LogFile_t::LogFile_t(std::string path) : path_(std::move(path)) {
    Open();
    Load();
}

// Errors here are swallowed. A pending write is tried again, and a zero-length file, where nothing
// was ever stored, is removed rather than left behind.
LogFile_t::~LogFile_t() {
    try {
        if (dirty_) {
            Write();
        }
    } catch (...) {
    }
    report_.Reset();
    try {
        if (file_.IsOpen() && file_.Size() == 0) {
            file_.Close();
            RemoveFile(path_);
        } else if (file_.IsOpen()) {
            file_.Close();
        }
    } catch (...) {
    }
}

void LogFile_t::Open() {
    struct stat st {};
    // lstat inspects the path itself rather than the target of a link.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // The report is never written through a link.
            RemoveFile(path_);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            // This sets the mode to owner read and write only, replacing any other permission
            // bits.
            if (::chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0) {
                win::SetLastErrorFromErrno(errno);
                throw win::FileError_t(GLO_HERE, path_);
            }
        }
    }
    try {
        // The existing file is opened exclusively first, and a new one is created only when it is
        // not found; other open errors propagate.
        file_.Open(path_, kReadWrite, win::kOpenExisting, win::kAttributeNormal, win::kShareNone);
    } catch (const win::FileError_t& e) {
        if (e.ErrorCode() != win::kErrorFileNotFound) {
            throw;
        }
        file_.Open(path_, kReadWrite, win::kCreateAlways, win::kAttributeNormal, win::kShareNone);
    }
}

void LogFile_t::Load() {
    if (file_.Size() == 0) {
        return;
    }
    std::string text;
    {
        // The mapping and view are scoped so that they are released before parsing, after the
        // file's text has been copied out.
        const win::MappedFile_t mapping(file_, nullptr, win::kPageReadOnly, 0, 0);
        win::MappedFileView_t view;
        const void* bytes = view.Map(mapping, win::kFileMapRead, 0, 0, 0);
        text.assign(static_cast<const char*>(bytes), view.Size());
    }
    GLO_ASSERT(!text.empty());
    try {
        xml::IStringStream_t in(std::move(text), &ae1::ReportSchemaMap());
        const xml::WildcardPtr_t doc = in.Read();
        // A document that parses but has a different root, such as an ErrorResponse, is treated
        // like unreadable content.
        if (auto* report = dynamic_cast<ae1::ErrorReport_t*>(doc.Get())) {
            report_ = glo::SmartPtr_t<ae1::ErrorReport_t>(report);
            return;
        }
    } catch (const xml::Exception_t&) {
    }
    // Reached on a parse failure or a wrong root, and discards the bad content.
    Reset();
}

// Closes the file before removing it and recreates it empty, leaving no report and nothing
// pending.
void LogFile_t::Reset() {
    report_.Reset();
    file_.Close();
    RemoveFile(path_);
    dirty_ = false;
    file_.Open(path_, kReadWrite, win::kCreateAlways, win::kAttributeNormal, win::kShareNone);
}

// Copies the existing entries and appends the new one. dirty_ is set before Write, so if Write
// throws, the destructor tries again.
void LogFile_t::AddError(const ClientError_t& error) {
    std::vector<ae1::Error_t> errors;
    if (report_) {
        errors.assign(report_->Errors().begin(), report_->Errors().end());
    }
    errors.push_back(error.Error());
    report_ = glo::SmartPtr_t<ae1::ErrorReport_t>(new ae1::ErrorReport_t(std::move(errors)));
    dirty_ = true;
    Write();
}

std::string LogFile_t::GetReportText() const {
    if (!report_) {
        return {};
    }
    xml::OStringStream_t out;
    report_->Write(out);
    return out.Str();
}

void LogFile_t::Write() {
    const std::string text = GetReportText();
    // Truncating first keeps a shorter text from leaving old bytes at the end; dirty_ clears only
    // once both steps succeed.
    file_.Truncate();
    file_.Write(text.data(), static_cast<std::uint32_t>(text.size()));
    dirty_ = false;
}

}  // namespace err
