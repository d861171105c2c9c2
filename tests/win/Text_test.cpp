/*
 * Checks the text helpers against fixed expectations. win::RemainingTimeText turns a
 * glo::TimeSpan_t into wording, glo::FormatText fills numbered placeholders and raises
 * glo::Assert_t on misuse, and win::LoadText returns numbered texts or throws win::Error_t. Both
 * failure tests pass an explicit file and line, and they require the exception to carry them back,
 * so the report names the caller rather than the helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glo/FormatText.h"
#include "glo/TimeSpan.h"
#include "win/Error.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace {

// Remaining times and placeholders as one table: a case with a span checks the
// remaining-time text, a case without one fills `text` with `args`.
struct TextCase {
    const char* name;
    // Also picks the helper: 0 and up is a span in seconds, so the 0 s case still goes to
    // RemainingTimeText.
    double span;  // < 0: a placeholder case
    std::string text;
    std::vector<std::string> args;
    std::string expected;
};

TEST(TextTest, RemainingTimesAndPlaceholders) {
    // Under a minute the seconds are truncated, so 30.9 gives 30. From 61 s the minutes round up
    // to 2, and 3540 s rounds up to a whole hour, shown as 1 hour(s), 0 minute(s).
    const TextCase cases[] = {
        {"30 s", 30, "", {}, "30 second(s)"},
        {"30.9 s truncates", 30.9, "", {}, "30 second(s)"},
        {"0 s", 0, "", {}, "0 second(s)"},
        {"61 s rounds the minute up", 61, "", {}, "2 minute(s)"},
        {"59 min makes an hour", 3540, "", {}, "1 hour(s), 0 minute(s)"},
        {"3600 s", 3600, "", {}, "1 hour(s), 0 minute(s)"},
        {"3660 s", 3660, "", {}, "1 hour(s), 2 minute(s)"},
        {"2 h 59 min", 3 * 3600 - 60, "", {}, "3 hour(s), 0 minute(s)"},
        {"percent", -1, "%0%% complete", {"42"}, "42% complete"},
        {"two args",
         -1,
         "%0%% complete, %1 remaining",
         {"7", "1 minute(s)"},
         "7% complete, 1 minute(s) remaining"},
        {"repeated arg",
         -1,
         "%0 cannot start.  Please reinstall %0.",
         {"Cardwright"},
         "Cardwright cannot start.  Please reinstall Cardwright."},
        {"inserted text not rescanned", -1, "[%0]", {"%1%%"}, "[%1%%]"},
        {"no placeholders", -1, "plain", {}, "plain"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name, since every case shares the two EXPECT_EQ lines
        // below.
        SCOPED_TRACE(c.name);
        if (c.span >= 0) {
            EXPECT_EQ(win::RemainingTimeText(glo::TimeSpan_t(c.span)), c.expected);
        } else {
            EXPECT_EQ(glo::FormatText(c.text, c.args, GLO_HERE), c.expected);
        }
    }
}

TEST(TextTest, PlaceholderMisuseFailsAnAssertionAtTheCaller) {
    const struct {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"%1 only", {"a"}},  // argument 1 missing
        {"%0", {"a", "b"}},  // argument 1 unused
        {"ends in %", {}},   // lone trailing percent sign
        {"%x", {"a"}},       // not a digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            glo::FormatText(c.text, c.args, "caller.cpp", 77);
            // Reached only if FormatText returned normally, which counts as a failure of this
            // case.
            ADD_FAILURE() << "no assertion";
        } catch (const glo::Assert_t& e) {
            EXPECT_STREQ(e.SourceFile(), "caller.cpp");
            EXPECT_EQ(e.SourceLine(), 77);
        }
    }
}

TEST(TextTest, LoadsNumberedTextsAndRefusesMissingOnes) {
    EXPECT_EQ(win::LoadText(win::kTextPercentComplete, GLO_HERE), "%0%% complete");
    EXPECT_EQ(win::LoadText(win::kTextOk, GLO_HERE), "OK");
    EXPECT_EQ(win::LoadText(win::kTextInitializing, GLO_HERE), "Initializing...");
    try {
        // 4711 is used as an id the string table lacks, so LoadText must throw and name the given
        // location.
        win::LoadText(4711, "caller.cpp", 12);
        ADD_FAILURE() << "no error";
    } catch (const win::Error_t& e) {
        EXPECT_STREQ(e.SourceFile(), "caller.cpp");
        EXPECT_EQ(e.SourceLine(), 12);
    }
}

}  // namespace
