/*
 * Tests the temporary-folder helpers. ChooseTempFolder picks a base from a runtime folder, a
 * TMPDIR value and a user id. EnsureFolder makes or checks one private folder. GetTempFolder and
 * GetProgramTempFolder give the per-user and per-program folders, and SmartTempFile_t makes a
 * uniquely named file there that goes away with its last owner. A global TempRoot_t sets TMPDIR to
 * a per-process folder and unsets XDG_RUNTIME_DIR, so the one-time choice lands in the test area.
 */
#include "win/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FileFixture.h"
#include "glo/Exception.h"
#include "glo/SmartPtr.h"
#include "win/Error.h"
#include "win/ProductName.h"
#include "win/SmartTempFile.h"

namespace {

// The temporary folder is chosen once per process: point it into the test's scratch area
// before any test asks for it, and remove it when the process ends.
struct TempRoot_t {
    TempRoot_t() {
        const char* root = std::getenv("CW_TEST_TMP");
        // An unset CW_TEST_TMP falls back to /tmp, and the process id keeps parallel runs apart.
        dir = std::string(root ? root : "/tmp") + "/win_tmpdir_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~TempRoot_t() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing during process exit.
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};
// A namespace-scope object is built during static initialization, before any test runs.
const TempRoot_t kTempRoot;

unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Only the permission bits, including setuid, setgid and sticky, are kept. lstat describes a
    // link itself, not its target.
    return st.st_mode & 07777;
}

// Returns 0 when EnsureFolder succeeds, otherwise the FileError_t code, after checking that the
// message contains "Path: " followed by the path.
std::uint32_t CodeOf(const std::string& path) {
    try {
        win::EnsureFolder(path);
    } catch (const win::FileError_t& e) {
        EXPECT_NE(std::string(e.what()).find("Path: " + path), std::string::npos);
        return e.ErrorCode();
    }
    return 0;
}

using TempFolderTest = cwtest::ScratchDirTest;

TEST_F(TempFolderTest, ChoosesTheRuntimeFolderThenAPerUserFolder) {
    const std::string tmp = dir + "/t";
    const std::string withSlash = dir + "/";
    struct Case {
        const char* runtime;
        const char* tmpDir;
        std::string expected;
    };
    // Cases in order: an existing runtime folder is used with one trailing slash. A missing
    // runtime folder falls to TMPDIR plus the per-user name for id 42. Relative values fall to
    // /tmp. A trailing slash on TMPDIR is not doubled.
    const Case cases[] = {
        {dir.c_str(), tmp.c_str(), dir + "/"},
        {withSlash.c_str(), nullptr, dir + "/"},
        {"/no/such/runtime", tmp.c_str(), tmp + "/cardwright-42/"},
        {"relative", nullptr, "/tmp/cardwright-42/"},
        {nullptr, "relative", "/tmp/cardwright-42/"},
        {nullptr, "/var/tmp/", "/var/tmp/cardwright-42/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::ChooseTempFolder(c.runtime, c.tmpDir, 42), c.expected)
            << (c.runtime ? c.runtime : "-") << " " << (c.tmpDir ? c.tmpDir : "-");
    }
}

TEST_F(TempFolderTest, EnsureFolderCreatesPrivateFoldersAndKeepsExistingOnes) {
    const std::string folder = Path("made/");
    // umask 0277 would strip the owner's write bit. The later 0700 result therefore shows that
    // EnsureFolder sets the mode itself.
    const mode_t old = ::umask(0277);  // would leave the owner without write access
    EXPECT_TRUE(win::EnsureFolder(folder));
    ::umask(old);
    EXPECT_EQ(Mode(Path("made")), 0700u);

    ASSERT_EQ(::mkdir(Path("made/inner").c_str(), 0700), 0);
    // An existing folder gives false, with or without a trailing slash, and its contents stay.
    EXPECT_FALSE(win::EnsureFolder(folder));
    EXPECT_FALSE(win::EnsureFolder(Path("made")));
    EXPECT_TRUE(std::filesystem::exists(Path("made/inner"))) << "an existing folder is untouched";

    MakeFile("plain", "x");
    // A plain file in the way is replaced by a folder, and EnsureFolder returns true.
    EXPECT_TRUE(win::EnsureFolder(Path("plain/")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("plain")));

    // The root folder counts as existing. An empty path is an assertion. A missing parent gives
    // kErrorFileNotFound because parents are not made.
    EXPECT_FALSE(win::EnsureFolder("/"));
    EXPECT_THROW(win::EnsureFolder(""), glo::Assert_t);
    EXPECT_EQ(CodeOf(Path("missing/parent/")), win::kErrorFileNotFound);
}

TEST_F(TempFolderTest, EnsureFolderRefusesLinksAndFoldersOthersCanReach) {
    ASSERT_EQ(::mkdir(Path("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(Path("real").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("open").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Path("open").c_str(), 0755), 0);
    // A link to a folder, a dangling link and a folder others can read and enter are all refused
    // with kErrorAccessDenied.
    for (const char* name : {"link/", "dangling", "open/"}) {
        EXPECT_EQ(CodeOf(Path(name)), win::kErrorAccessDenied) << name;
    }
    EXPECT_EQ(Mode(Path("open")), 0755u) << "refused, not repaired";
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
    // The dangling link's target is not created.
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
}

TEST_F(TempFolderTest, EnsureFolderRefusesWhatSomeoneElseOwns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a folder to another user";
    }
    ASSERT_EQ(::mkdir(Path("theirs").c_str(), 0700), 0);
    MakeFile("their-file", "x");
    // Only root may chown, which is why the test skips otherwise. Both entries go to a different
    // user id.
    ASSERT_EQ(::chown(Path("theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(Path("their-file").c_str(), 65534, 65534), 0);
    EXPECT_EQ(CodeOf(Path("theirs")), win::kErrorAccessDenied);
    EXPECT_EQ(CodeOf(Path("their-file")), win::kErrorAccessDenied);
    // The other user's file is refused and left in place.
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("their-file")));
}

TEST_F(TempFolderTest, ProgramFolderLivesInThePrivateTemporaryFolder) {
    const std::string temp = win::GetTempFolder();
    // The per-user folder sits under the TMPDIR set by kTempRoot and is named from the effective
    // user id. The program folder adds kProductFolderName inside it.
    EXPECT_EQ(temp, kTempRoot.dir + "/cardwright-" + std::to_string(::geteuid()) + "/");
    const std::string program = win::GetProgramTempFolder();
    EXPECT_EQ(program, temp + win::kProductFolderName + "/");
    EXPECT_EQ(Mode(temp), 0700u);
    EXPECT_EQ(Mode(program), 0700u);

    // After the program folder is removed, the next call returns the same path and makes the
    // folder again.
    std::filesystem::remove_all(program);
    EXPECT_EQ(win::GetProgramTempFolder(), program);
    EXPECT_TRUE(std::filesystem::is_directory(program)) << "made again on the next call";
}

TEST_F(TempFolderTest, TempFileLivesAsLongAsItsLastOwner) {
    std::string path;
    {
        // The file exists from construction with mode 0600 and a name starting with the prefix. It
        // is removed only when second, its last owner, goes at the end of the scope.
        glo::SmartPtr_t<win::SmartTempFile_t> owner(new win::SmartTempFile_t("vup", 0));
        path = owner->Path();
        EXPECT_EQ(path.rfind(win::GetProgramTempFolder() + "vup", 0), 0u) << path;
        EXPECT_EQ(Mode(path), 0600u);
        glo::SmartPtr_t<win::SmartTempFile_t> second = owner;
        owner.Reset();
        EXPECT_TRUE(std::filesystem::exists(path));

        win::SmartTempFile_t other("vup", 0);
        // A second file with the same prefix and number 0 gets a different path.
        EXPECT_NE(other.Path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // A nonzero number only forms the name, prefix plus upper-case hex plus ".tmp". For example,
    // 0x1A gives "vup1A.tmp", and no file is made.
    win::SmartTempFile_t named("vup", 0x1A);
    EXPECT_EQ(named.Path(), win::GetProgramTempFolder() + "vup1A.tmp");
    EXPECT_FALSE(std::filesystem::exists(named.Path())) << "a given number only forms the name";
}

TEST_F(TempFolderTest, TempFileRestoresWriteAccessToItsFolder) {
    const std::string program = win::GetProgramTempFolder();
    // The program folder is made read-only first. Creating the file is expected to succeed and
    // leave the folder at 0700 again.
    ASSERT_EQ(::chmod(program.c_str(), 0500), 0);
    win::SmartTempFile_t file("vup", 0);
    EXPECT_TRUE(std::filesystem::exists(file.Path()));
    if (::geteuid() != 0) {  // root may create files in a read-only folder
        EXPECT_EQ(Mode(program), 0700u);
    }
    ::chmod(program.c_str(), 0700);
}

}  // namespace
