#pragma once
// The user's private temporary folder and the program's folder inside it.
//
// Temporary folders are private to the user: $XDG_RUNTIME_DIR when it is set and names an
// existing folder, else "cardwright-<uid>" under $TMPDIR (or /tmp). Every folder that
// EnsureFolder accepts or creates is a real folder (not a symbolic link), owned by the
// user, with no access for group or others; anything else is refused with
// win::FileError_t (access denied). Paths end in "/".

#include <string>

namespace win {

// The user's temporary folder, chosen once per process and ensured on every call.
std::string GetTempFolder();

// GetTempFolder() + kProductFolderName + "/", ensured on every call.
std::string GetProgramTempFolder();

// Creates the folder (mode 0700): true when it was created, false when a folder of that
// name already exists (nothing is changed). A plain file of that name owned by the user is
// deleted and the folder created in its place. The root folder is left alone. Asserts that
// the path is not empty. Failure: win::FileError_t naming the path.
bool EnsureFolder(const std::string& path);

// How GetTempFolder chooses: runtimeDir ($XDG_RUNTIME_DIR) when it is an absolute path to
// an existing folder, else "cardwright-<uid>" under tmpDir ($TMPDIR) when absolute, else
// under /tmp. Either may be null.
std::string ChooseTempFolder(const char* runtimeDir, const char* tmpDir, unsigned uid);

}  // namespace win
