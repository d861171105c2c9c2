// Which USB devices are programmers: the vendor:product lists.

#include "usb/device/UsbIds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "glo/Exception.h"
#include "usb/device/BackendOptions.h"

namespace {

using usb::UsbId_t;

// The table covers accepted texts (hex in either case, and halves shorter than four digits, so
// "4B4:1" gives 04B4:0001) and refused ones: a missing half, a 0x prefix, five digits, a third
// field and a non-hex digit.
TEST(UsbIds, ParsesPairsAndRefusesTheRest) {
    struct Case_t {
        const char* text;
        bool ok;
        UsbId_t id;
    } const cases[] = {
        {"04b4:8613", true, {0x04B4, 0x8613}},
        {"4B4:1", true, {0x04B4, 0x0001}},
        {"ffff:FFFF", true, {0xFFFF, 0xFFFF}},
        {"04b4", false, {}},
        {"04b4:", false, {}},
        {":8613", false, {}},
        {"0x04b4:8613", false, {}},
        {"104b4:8613", false, {}},
        {"04b4:8613:1", false, {}},
        {"04g4:8613", false, {}},
    };
    for (const auto& c : cases) {
        // Seeded with 1111:2222 so that a refused text can be shown to leave the output as it was,
        // not merely to return false.
        UsbId_t id{0x1111, 0x2222};
        EXPECT_EQ(usb::ParseUsbId(c.text, id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        } else {
            EXPECT_EQ(id, (UsbId_t{0x1111, 0x2222})) << c.text << " changed the result";
        }
    }
}

TEST(UsbIds, ListSkipsCommentsAndRepeatsAndNamesABadLine) {
    // Text after '#', blank lines, leading spaces and the CRLF ending are skipped. The upper-case
    // 04B4:8613 repeats the first pair, so it is dropped and the first-seen order is kept.
    const auto ids = usb::ParseProgrammerList(
        "# programmers\n\n04b4:8613  # the first\n  1209:4357\r\n04B4:8613\n", "list");
    EXPECT_EQ(ids, (std::vector<UsbId_t>{{0x04B4, 0x8613}, {0x1209, 0x4357}}));
    try {
        usb::ParseProgrammerList("04b4:8613\n\nprogrammer\n", "/etc/x.conf");
        FAIL() << "a bad line was taken";
    } catch (const glo::Exception_t& e) {
        EXPECT_STREQ(e.what(),
                     "/etc/x.conf:3: 'programmer' is not a vendor:product pair such as 04b4:8613");
    }
}

TEST(UsbIds, LoadLinesNameFirmwareForBoardsAndALaterLineWins) {
    // Plain pairs go to Ids and load lines go to Rules. Both load lines name 04b4:8613, so one
    // rule is left: the later one. Its file name keeps its inner space, tabs separate its fields,
    // and Origin is "list:3".
    const auto config = usb::ParseProgrammerConfig(
        "1209:4357\nload 04b4:8613 programmer.ihx  # bare boards\n"
        "load\t04b4:8613\t/opt/fw/new one.ihx\n",
        "list");
    EXPECT_EQ(config.Ids, (std::vector<UsbId_t>{{0x1209, 0x4357}}));
    ASSERT_EQ(config.Rules.size(), 1u);
    EXPECT_EQ(config.Rules[0].Id, (UsbId_t{0x04B4, 0x8613}));
    EXPECT_EQ(config.Rules[0].File, "/opt/fw/new one.ihx");
    EXPECT_EQ(config.Rules[0].Origin, "list:3");
    // Each text lacks the file name or the pair, or has a pair without its product half, so the
    // parse throws.
    for (const char* bad : {"load 04b4:8613", "load programmer.ihx", "load 04b4 x.ihx"}) {
        EXPECT_THROW(usb::ParseProgrammerConfig(bad, "list"), glo::Exception_t) << bad;
    }
}

TEST(UsbIds, ConfiguredIdsComeFromTheListsTheVariableAndTheOptions) {
    const std::string root = std::string(::testing::TempDir()) + "/usbids";
    std::filesystem::create_directories(root + "/cardwright");
    // The list is written where the parse looks for it under XDG_CONFIG_HOME; its load line names
    // a.ihx.
    std::ofstream(root + "/cardwright/programmers.conf") << "1209:4357\nload 04b4:8613 a.ihx\n";
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    ::setenv(usb::kUsbIdsVariable, "04b4:8613, 1209:4357,1d50:6000", 1);
    auto options = usb::OptionsFromEnvironment();
    ::unsetenv(usb::kUsbIdsVariable);
    options.UsbIds = {{0x1D50, 0x6000}, {0x1D50, 0x6001}};
    // This rule names b.ihx for the same id as the file's load line; the expectation below shows
    // the option's rule is the one found.
    options.FirmwareRules = {{{0x04B4, 0x8613}, "b.ihx", "--firmware"}};
    const auto config = usb::ConfiguredProgrammers(options);
    // The directory can go before the checks because config already holds the values read from it.
    std::filesystem::remove_all(root);
    // Only the last four ids are compared, since ids from system-wide lists may come first; this
    // needs at least four ids. Each pair appears once even though several are listed in more than
    // one source.
    const auto user = config.Ids.begin() + (config.Ids.size() - 4);  // after any system-wide ones
    EXPECT_EQ(std::vector<UsbId_t>(user, config.Ids.end()),
              (std::vector<UsbId_t>{
                  {0x1209, 0x4357}, {0x04B4, 0x8613}, {0x1D50, 0x6000}, {0x1D50, 0x6001}}));
    ASSERT_NE(usb::RuleFor(config.Rules, {0x04B4, 0x8613}), nullptr);
    EXPECT_EQ(usb::RuleFor(config.Rules, {0x04B4, 0x8613})->File, "b.ihx");
    ::setenv("XDG_CONFIG_HOME", (root + "/none").c_str(), 1);
    // A config home with no programmers.conf in it must not throw.
    EXPECT_NO_THROW(usb::ConfiguredProgrammers(usb::OptionsFromEnvironment()));  // no list file
}

}  // namespace
