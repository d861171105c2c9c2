/*
 * Gives each test a fresh folder named after its suite, its test and the process id, under
 * CW_TEST_TMP or /tmp. The folder is removed after the test.
 */
#include "FileFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace cwtest {

void ScratchDirTest::SetUp() {
    const char* root = std::getenv("CW_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::string(root ? root : "/tmp") + "/win_" + info->test_suite_name() + "_" +
          info->name() + "_" + std::to_string(::getpid());
    // A leftover folder of the same name is removed first, so each test starts empty.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

void ScratchDirTest::TearDown() {
    std::error_code ec;
    // Owner permissions are restored before removal, so a test that locked the folder does not
    // block it. The error_code overloads keep TearDown from throwing.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
}

std::string ScratchDirTest::MakeFile(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    // An existing file of that name is overwritten, and the write is not checked.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace cwtest
