#pragma once
// Scratch folders under CW_TEST_TMP for the error-reporting tests.

#include <string>

namespace errtest {

// A new empty folder (mode 0700) unique to this process and call; ends in "/".
std::string MakeScratchFolder(const std::string& tag);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The private key store and temporary folder of this test process, set up (through
// CARDWRIGHT_KEY_STORE and XDG_RUNTIME_DIR) before any test runs. The store holds the key
// HKEY_LOCAL_MACHINE\Software\Velmor.
const std::string& KeyStore();
const std::string& RuntimeFolder();
// Names the reporter's folder in the key store, or removes the reporter's key.
void SetReporterInstallDir(const std::string& folder);
void RemoveReporterKey();

// Runs a shell command line built by the test itself; returns its exit status.
int RunCommand(const std::string& command);

}  // namespace errtest
