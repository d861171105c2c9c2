/*
 * Tests win::RegKey_t and win::ConstRegValue_t, which model keys as folders under a store
 * directory named by the kKeyStoreVariable environment variable. Each value is a file whose suffix
 * gives its type, such as .sz or .dword. A key is opened from a root such as HKeyLocalMachine plus
 * a backslash path, with KeyReader_t when every level must exist or KeyCreator_t to make missing
 * levels. The fixture rebuilds a small tree before each test and deletes the whole store
 * afterwards, so no test sees another's changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "win/ConstRegValue.h"
#include "win/Error.h"
#include "win/RegKey.h"

namespace {

// The root keys read the store folder once: point it at a private store before any test.
const std::string kStore = [] {
    // The store goes under CW_TEST_TMP when it is set and non-empty, else under /tmp. The process
    // id keeps parallel test processes apart, and any leftover store is removed before the
    // variable is set.
    const char* tmp = std::getenv("CW_TEST_TMP");
    const std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/keystore-" + std::to_string(::getpid());
    std::system(("rm -rf '" + dir + "'").c_str());
    ::setenv(win::kKeyStoreVariable, dir.c_str(), 1);
    return dir;
}();

void MakeKey(const std::string& relative) {
    // mkdir -p makes every missing level. Relative paths here use slashes because they name
    // folders on disk, not key paths.
    std::system(("mkdir -p '" + kStore + "/" + relative + "'").c_str());
}

void WriteValue(const std::string& relative, const std::string& bytes) {
    // The temporary stream writes and closes at the end of the statement, so the value file is
    // complete before the next line.
    std::ofstream(kStore + "/" + relative, std::ios::binary) << bytes;
}

class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeKey("HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter");
        WriteValue("HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter/InstallDir.sz",
                   "/opt/velmor/reporter\n");
        WriteValue("HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter/Mode.dword", "1");
    }
    void TearDown() override { std::system(("rm -rf '" + kStore + "'").c_str()); }
};

TEST_F(RegKeyTest, TrailingSeparatorOpensTheSameKey) {
    // A trailing backslash is dropped, so both keys get the same Path and Name is the last level.
    const win::RegKey_t a(win::HKeyLocalMachine(), "Software\\Velmor\\",
                          win::RegKey_t::KeyReader_t());
    const win::RegKey_t b(win::HKeyLocalMachine(), "Software\\Velmor",
                          win::RegKey_t::KeyReader_t());
    EXPECT_EQ(a.Path(), "HKEY_LOCAL_MACHINE\\Software\\Velmor");
    EXPECT_EQ(a.Path(), b.Path());
    EXPECT_EQ(a.Name(), "Velmor");
    const win::RegKey_t viaA(a, "ErrorReporter", win::RegKey_t::KeyReader_t());
    const win::RegKey_t viaB(b, "ErrorReporter", win::RegKey_t::KeyReader_t());
    EXPECT_EQ(win::ConstRegValue_t(viaA, "InstallDir").Value(), "/opt/velmor/reporter");
    EXPECT_EQ(win::ConstRegValue_t(viaB, "InstallDir").Value(), "/opt/velmor/reporter");
    // MakerMachineKey is expected to resolve to the same key path.
    EXPECT_EQ(win::MakerMachineKey().Path(), a.Path());
}

TEST_F(RegKeyTest, MissingLevelNamesThePathUpToIt) {
    try {
        win::RegKey_t(win::HKeyLocalMachine(), "Software\\Nobody\\ErrorReporter",
                      win::RegKey_t::KeyReader_t());
        FAIL() << "no exception";
    } catch (const win::RegError_t& e) {
        // rfind at position 0 tests for a prefix. The message must begin with the path up to the
        // first missing level, Nobody, and not with the full requested path.
        EXPECT_EQ(
            std::string(e.what()).rfind("Reg name: 'HKEY_LOCAL_MACHINE\\Software\\Nobody'; ", 0),
            0u)
            << e.what();
        EXPECT_EQ(e.ErrorCode(), win::kErrorFileNotFound);
    }
    // A .. level is refused as a failed open, while a leading backslash is a broken precondition
    // raising glo::Assert_t.
    EXPECT_THROW(
        win::RegKey_t(win::HKeyLocalMachine(), "Software\\..\\x", win::RegKey_t::KeyReader_t()),
        win::RegError_t);
    EXPECT_THROW(win::RegKey_t(win::HKeyLocalMachine(), "\\Software", win::RegKey_t::KeyReader_t()),
                 glo::Assert_t);
}

TEST_F(RegKeyTest, ValuesOfOtherTypesAndMissingValues) {
    const win::RegKey_t key(win::HKeyLocalMachine(), "Software\\Velmor\\ErrorReporter",
                            win::RegKey_t::KeyReader_t());
    // Mode exists only as a .dword file, so opening it as a string value throws at construction.
    EXPECT_THROW(win::ConstRegValue_t(key, "Mode"), win::RegError_t);
    // A missing value still constructs and reports Exists false. Only Value throws.
    const win::ConstRegValue_t missing(key, "Nothing");
    EXPECT_FALSE(missing.Exists());
    try {
        missing.Value();
        FAIL() << "no exception";
    } catch (const win::RegError_t&) {
        FAIL() << "a missing value is not a read failure";
    } catch (const win::RegException_t& e) {
        EXPECT_NE(std::string(e.what()).find("Software\\Velmor\\ErrorReporter\\Nothing"),
                  std::string::npos)
            << e.what();
    }
}

// A value file that is a FIFO or a device holds no value: reading it fails at once with
// the value's name, rather than waiting for a writer or reading without end.
TEST_F(RegKeyTest, ValueThatIsNoRegularFileIsRefused) {
    const std::string folder = kStore + "/HKEY_LOCAL_MACHINE/Software/Velmor/ErrorReporter/";
    // Both entries carry the .sz suffix so that they look like string values: one is a named pipe,
    // the other a link to /dev/zero.
    ASSERT_EQ(::mkfifo((folder + "Fifo.sz").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "Zero.sz").c_str()), 0);
    const win::RegKey_t key(win::HKeyLocalMachine(), "Software\\Velmor\\ErrorReporter",
                            win::RegKey_t::KeyReader_t());
    for (const char* name : {"Fifo", "Zero"}) {
        SCOPED_TRACE(name);
        try {
            win::ConstRegValue_t value(key, name);
            ADD_FAILURE() << "read: " << value.Value();
        } catch (const win::RegError_t& e) {
            // The refusal is expected as kErrorInvalidData, with a message that names the key and
            // value.
            EXPECT_EQ(e.ErrorCode(), win::kErrorInvalidData);
            EXPECT_NE(std::string(e.what()).find(std::string("ErrorReporter\\") + name),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(RegKeyTest, CreatorMakesMissingKeys) {
    // Two levels, New and Deeper, are missing, and KeyCreator_t makes both. stat then confirms the
    // deepest folder on disk.
    const win::RegKey_t made(win::HKeyLocalMachine(), "Software\\Velmor\\New\\Deeper",
                             win::RegKey_t::KeyCreator_t());
    EXPECT_EQ(made.Path(), "HKEY_LOCAL_MACHINE\\Software\\Velmor\\New\\Deeper");
    struct stat st {};
    EXPECT_EQ(::stat((kStore + "/HKEY_LOCAL_MACHINE/Software/Velmor/New/Deeper").c_str(), &st), 0);
}

}  // namespace
