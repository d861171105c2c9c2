/*
 * Tests win::FoundFile_t, which walks the entries that match a wildcard path, using files made in
 * a scratch folder. Search runs the Found/Next loop and gathers each name with its folder flag, so
 * each case compares whole maps.
 */
#include "win/FoundFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "FileFixture.h"
#include "glo/Exception.h"

namespace {

using FoundFileTest = cwtest::ScratchDirTest;

// name -> is folder
std::map<std::string, bool> Search(const std::string& pattern) {
    std::map<std::string, bool> found;
    // The constructor does the first lookup. Found is checked before Name or IsFolder are read,
    // and Next advances until Found turns false.
    for (win::FoundFile_t f(pattern); f.Found(); f.Next()) {
        found[f.Name()] = f.IsFolder();
    }
    return found;
}

TEST_F(FoundFileTest, ListsMatchingEntries) {
    MakeFile("a.xml", "1");
    MakeFile("b.xml", "2");
    MakeFile("c.txt", "3");
    ASSERT_EQ(::mkdir(Path("sub.xml").c_str(), 0700), 0);
    using Found = std::map<std::string, bool>;
    struct Case {
        std::string pattern;
        Found expected;
    };
    // A trailing slash matches the folder itself. A path under a missing folder, a plain file or
    // an empty folder yields nothing and does not throw.
    const Case cases[] = {
        {Path("*.xml"), {{"a.xml", false}, {"b.xml", false}, {"sub.xml", true}}},
        {Path("?.txt"), {{"c.txt", false}}},
        {Path("*"), {{"a.xml", false}, {"b.xml", false}, {"c.txt", false}, {"sub.xml", true}}},
        {Path("sub.xml/"), {{"sub.xml", true}}},
        {Path("missing.xml"), {}},
        {Path("missing/*"), {}},
        {Path("c.txt/*"), {}},
        {Path("sub.xml/*"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Search(c.pattern), c.expected) << c.pattern;
    }
}

TEST_F(FoundFileTest, ReportsTheEntryTimeAndEndsCleanly) {
    MakeFile("only", "x");
    win::FoundFile_t f(Path("only"));
    ASSERT_TRUE(f.Found());
    EXPECT_NEAR(f.LastWriteTime().Seconds(), static_cast<std::int32_t>(std::time(nullptr)), 5);
    f.Next();
    EXPECT_FALSE(f.Found());
    // Calling Next after the last entry is treated as a broken precondition and raises
    // glo::Assert_t. Close is still allowed afterwards.
    EXPECT_THROW(f.Next(), glo::Assert_t);
    f.Close();
}

}  // namespace
