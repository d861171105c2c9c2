/*
 * Finds the external error reporter and starts it. Both public entry points run the same search,
 * FindErrorReporter, with this program's product name and folder, so support and launch cannot
 * disagree; the launch then hands the found path to StartErrorReporter.
 */
#include "err/ErrorReporter.h"

#include "glo/Exception.h"
#include "win/AppMetaData.h"
#include "win/ConstRegValue.h"
#include "win/Error.h"
#include "win/RegKey.h"

namespace err {
namespace {

// The reporter's folder from the key store; empty when the key or the value is missing.
glo::Optional_t<std::string> InstallDir() {
    // Any key-store failure, whether opening the key or reading the value, gives an empty result,
    // so the search falls through to the program's folder.
    try {
        const win::RegKey_t key(win::MakerMachineKey(), "ErrorReporter",
                                win::RegKey_t::KeyReader_t());
        return win::ConstRegValue_t(key, "InstallDir").Value();
    } catch (const win::RegException_t&) {
        return {};
    }
}

}  // namespace

glo::Optional_t<std::string> FindErrorReporter(const std::string& productName,
                                               const std::string& programFolder) {
    // This program is itself the reporter, so it is never started again from inside itself.
    if (productName == kErrorReporterFile) {
        return {};
    }
    const glo::Optional_t<std::string> dir = InstallDir();
    if (dir.IsSet()) {
        std::string path = *dir;
        // Adds the separator only when it is missing, so "/opt/r" and "/opt/r/" both give
        // "/opt/r/ErrorReporter"; an empty value gives "/ErrorReporter".
        if (path.empty() || path.back() != '/') {
            path += "/";
        }
        return path + kErrorReporterFile;
    }
    const std::string beside = programFolder + kErrorReporterFile;
    if (IsRegularFile(beside)) {
        return beside;
    }
    return {};
}

}  // namespace err

bool ERR_ErrorReporterSupported() {
    return err::FindErrorReporter(win::AppMetaData::Get().ProductName(), err::ProgramFolder())
        .IsSet();
}

void ERR_LaunchErrorReporter(std::int32_t mode, const std::string& applicationName) {
    GLO_ASSERT(mode != 2);
    const glo::Optional_t<std::string> path =
        err::FindErrorReporter(win::AppMetaData::Get().ProductName(), err::ProgramFolder());
    GLO_ASSERT(path.IsSet());
    err::StartErrorReporter(*path, mode, applicationName);
}
