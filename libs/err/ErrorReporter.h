#pragma once
// The maker's external error-reporting program ("ErrorReporter"). It is found through the
// key store (HKEY_LOCAL_MACHINE "Software\Velmor\" "ErrorReporter", string "InstallDir")
// or beside this program, and started with the arguments "/Mode", the mode, "/AppName" and
// the application name, each one argument (no shell is involved).

#include <cstdint>
#include <string>

#include "glo/Optional.h"

// True when the reporter can be started: never when this program is the reporter itself;
// true when the key store names its folder (the file is not checked); otherwise whether a
// file "ErrorReporter" sits in this program's folder.
bool ERR_ErrorReporterSupported();

// Starts the reporter and returns without waiting for it. Asserts mode != 2 and that the
// reporter is supported. A start that fails raises err::ErrorReporterLaunchFailureException_t.
void ERR_LaunchErrorReporter(std::int32_t mode, const std::string& applicationName);

namespace err {

inline constexpr const char* kErrorReporterFile = "ErrorReporter";

// The reporter's path for a program called `productName` in `programFolder` (ending in
// "/"), as the two functions above decide it; empty when it is not supported.
glo::Optional_t<std::string> FindErrorReporter(const std::string& productName,
                                               const std::string& programFolder);

// Whether `path` names a regular file (following symbolic links).
bool IsRegularFile(const std::string& path);

// The folder of this program's executable, ending in "/".
std::string ProgramFolder();

// Starts `executable` with the reporter's arguments; does not wait for it to end (it is
// reaped in the background). Failure: err::ErrorReporterLaunchFailureException_t with the
// error code of the failure (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...) mapped into
// 1..32.
void StartErrorReporter(const std::string& executable, std::int32_t mode,
                        const std::string& applicationName);

}  // namespace err
