#pragma once
// Scratch folders under CW_TEST_TMP for the error-reporting tests.

#include <string>

namespace errtest {

// A new empty folder (mode 0700) unique to this process and call; ends in "/".
std::string MakeScratchFolder(const std::string& tag);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command line built by the test itself; returns its exit status.
int RunCommand(const std::string& command);

}  // namespace errtest
