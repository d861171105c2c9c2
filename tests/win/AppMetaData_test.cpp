/*
 * Checks how win::AppMetaData derives its version, build-time and builder texts from a version
 * resource's strings and build type. Also checks that a resource with no strings is refused and
 * that this build's own facts hold. It then checks how SystemInfo describes processor and
 * operating-system facts. ModuleOfType builds an in-memory resource whose only varying string is
 * BuildType.
 */
#include <gtest/gtest.h>

#include <regex>

#include "win/AppMetaData.h"
#include "win/Error.h"
#include "win/ResourceModule.h"
#include "win/SystemInfo.h"

namespace {

win::ResourceModule_t ModuleOfType(const std::string& buildType) {
    return win::ResourceModule_t({1, 2, 3, 4}, 1033, 1200,
                                 {{"ProductName", "P"},
                                  {"InternalName", "I"},
                                  {"PartNumber", "ABC-12345-XY"},
                                  {"BetaEmail", "b@example.org"},
                                  {"ClassNameGuid", ""},
                                  {"BuildType", buildType},
                                  {"LegalCopyright", "C"}},
                                 nullptr);
}

TEST(AppMetaDataTest, VersionBuildTimeAndBuilderTextsFollowTheBuildType) {
    // Release shows three version parts; other types show four and append the type. The build time
    // appears for Alpha and Internal, and the builder only for Internal. Lower-case "release" is
    // not taken as Release.
    const struct {
        const char* type;
        const char* version;
        bool release, buildTime, builder;
    } cases[] = {
        {"Release", "1.2.3", true, false, false},
        {"Beta", "1.2.3.4 Beta", false, false, false},
        {"Alpha", "1.2.3.4 Alpha", false, true, false},
        {"Internal", "1.2.3.4 Internal", false, true, true},
        {"release", "1.2.3.4 release", false, false, false},  // exact comparison
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const win::AppMetaData m(ModuleOfType(c.type), "Jan  5 2024", "08:09:10", "SQA");
        EXPECT_EQ(m.IsRelease(), c.release);
        EXPECT_EQ(m.VersionText(), c.version);
        EXPECT_EQ(m.BuildTimeText().IsSet(), c.buildTime);
        if (c.buildTime) {
            // The build time joins the given date and time with a space; the builder below is
            // wrapped in parentheses.
            EXPECT_EQ(*m.BuildTimeText(), "Jan  5 2024 08:09:10");
        }
        EXPECT_EQ(m.BuilderText().IsSet(), c.builder);
        if (c.builder) {
            EXPECT_EQ(*m.BuilderText(), "(SQA)");
        }
    }
}

TEST(AppMetaDataTest, MissingVersionStringRaises) {
    const win::ResourceModule_t empty({2, 2, 0, 0}, 1033, 1200, {}, nullptr);
    // With no strings at all, the constructor throws win::Error_t.
    EXPECT_THROW(win::AppMetaData(empty, "", "", ""), win::Error_t);
    // The block name is language then code page in four hex digits each: 1033 gives 0409 and 1200
    // gives 04b0.
    EXPECT_EQ(empty.StringBlock(), "040904b0");
}

TEST(AppMetaDataTest, ThisBuildsFacts) {
    const auto& m = win::AppMetaData::Get();
    EXPECT_EQ(m.ProductName(), "Cardwright");
    EXPECT_EQ(m.InternalName(), "Cardwright");
    EXPECT_EQ(m.Builder(), "SQA");
    EXPECT_EQ(m.BuildType(), "Release");
    EXPECT_EQ(m.VersionText(), "2.2.0");
    // These values belong to this build and change with its version or build type.
    EXPECT_EQ(m.VersionRevision(), 0);
    EXPECT_TRUE(
        std::regex_match(m.PartNumber(), std::regex("[A-Z0-9]{3}-[A-Z0-9]{5}-[A-Z0-9]{2}")));
    // The build date has the __DATE__ form, with a space-padded day.
    EXPECT_TRUE(std::regex_match(m.BuildDate(), std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}")));
    EXPECT_TRUE(std::regex_match(m.BuildTime(), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ(win::GetUiLanguageId(), 1033);
}

TEST(SystemInfoTest, ProcessorTexts) {
    win::ProcessorFacts_t f{"i686", false, 6, 2, 0x0F, 6};
    // Model 0x0F prints as decimal 15, i686 is reported as x86 and x86_64 as x64.
    EXPECT_EQ(win::DescribeProcessor(f),
              "x86, Processor Level: 6, Processors:2, Model: 15 Stepping: 6");
    f.machine = "x86_64";
    EXPECT_EQ(win::DescribeProcessor(f),
              "x64, Processor Level: 6, Processors:2, Model: 15 Stepping: 6");
    f.machine = "riscv64";
    // For an unknown machine the processor level part is left out.
    EXPECT_EQ(win::DescribeProcessor(f),
              "Unknown Processor type, Processors:2, Model: 15 Stepping: 6");
    EXPECT_NE(win::DescribeProcessor().find(", Processors:"), std::string::npos);
}

TEST(SystemInfoTest, OperatingSystemTexts) {
    EXPECT_EQ(
        win::DescribeOperatingSystem({"Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0-18-amd64"}),
        "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64");
    // With an empty first field, the kernel name is used, with major and minor parsed from the
    // release: 5.2.7-arch gives 5 and 2.
    EXPECT_EQ(win::DescribeOperatingSystem({"", "Linux", "5.2.7-arch"}),
              "Linux, Major Version: 5, Minor Version: 2 5.2.7-arch");
    EXPECT_FALSE(win::DescribeOperatingSystem().empty());
    EXPECT_GT(win::GetRamSize(), 0u);
}

}  // namespace
