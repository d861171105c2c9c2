#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace {

namespace fs = std::filesystem;

// A configuration file in each shape a user or an attacker can leave at its path: read when
// it is a regular file of a sane size, missing when it is not there, and otherwise refused
// at once with the path and what is wrong, without waiting on it or reading it whole.
TEST(ConfigFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
    const char* tmp = std::getenv("CW_TEST_TMP");
    const fs::path folder = fs::path(tmp ? tmp : "/tmp") / "ConfigFileTest";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder");
    std::ofstream(folder / "small.conf") << "04b4:8613\n";
    std::ofstream(folder / "limit.conf") << std::string(64, 'x');
    std::ofstream(folder / "large.conf") << std::string(65, 'x');
    ASSERT_EQ(::mkfifo((folder / "fifo.conf").c_str(), 0600), 0);
    // An endless device behind a link: nothing of it may be read.
    fs::create_symlink("/dev/zero", folder / "zero.conf");
    fs::create_symlink("small.conf", folder / "link.conf");

    const struct {
        const char* name;
        bool exists;
        const char* text;  // the content, or what the refusal says after the path
    } cases[] = {
        {"small.conf", true, "04b4:8613\n"},
        {"link.conf", true, "04b4:8613\n"},
        {"limit.conf", true, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"missing.conf", false, ""},
        {"nofolder/x.conf", false, ""},
        {"fifo.conf", true, " is a FIFO, not a regular file"},
        {"zero.conf", true, " is a character device, not a regular file"},
        {"folder", true, " is a folder, not a regular file"},
        {"large.conf", true, " is larger than 64 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        std::string text = "left over";
        if (std::string(c.text).rfind(" is ", 0) == 0) {
            try {
                bin::ReadConfigFile(path, text, 64);
                ADD_FAILURE() << "read: " << text.size() << " bytes";
            } catch (const glo::Exception_t& e) {
                EXPECT_NE(std::string(e.what()).find("The configuration file " + path + c.text),
                          std::string::npos)
                    << e.what();
            }
            continue;
        }
        EXPECT_EQ(bin::ReadConfigFile(path, text, 64), c.exists);
        EXPECT_EQ(text, c.text);
    }
    fs::remove_all(folder);
}

}  // namespace
