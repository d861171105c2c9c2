#pragma once
// A fresh scratch folder per test under CW_TEST_TMP, removed afterwards.

#include <gtest/gtest.h>

#include <string>

namespace cwtest {

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Writes bytes into a new file and returns its path.
    std::string MakeFile(const std::string& name, const std::string& bytes) const;

    std::string dir;
};

}  // namespace cwtest
