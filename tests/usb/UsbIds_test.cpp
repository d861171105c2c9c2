// Which USB devices are programmers: the vendor:product lists.

#include "usb/UsbIds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "glo/Exception.h"

namespace {

using usb::UsbId_t;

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

TEST(UsbIds, ConfiguredIdsComeFromTheUserListAndTheVariable) {
    const std::string root = std::string(std::getenv("CW_TEST_TMP")) + "/usb-ids-config";
    std::filesystem::create_directories(root + "/cardwright");
    std::ofstream(root + "/cardwright/programmers.conf") << "1209:4357\n";
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    ::setenv(usb::kUsbIdsVariable, "04b4:8613, 1209:4357,1d50:6000", 1);
    const auto ids = usb::ConfiguredProgrammerIds();
    ::unsetenv(usb::kUsbIdsVariable);
    std::filesystem::remove_all(root);
    const auto user = ids.begin() + (ids.size() - 3);  // after any system-wide ones
    EXPECT_EQ(std::vector<UsbId_t>(user, ids.end()),
              (std::vector<UsbId_t>{{0x1209, 0x4357}, {0x04B4, 0x8613}, {0x1D50, 0x6000}}));
    ::setenv("XDG_CONFIG_HOME", (root + "/none").c_str(), 1);
    EXPECT_NO_THROW(usb::ConfiguredProgrammerIds());  // no list file: nothing added
}

}  // namespace
