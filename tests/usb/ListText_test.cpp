/*
 * Checks MakeListTexts: each description is cut before " Software Version", texts that then repeat
 * get " #1", " #2" … in order of appearance, and unique ones stay bare.
 */
#include "usb/device/ListText.h"

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::string>;

TEST(ListText, CutsAtSoftwareVersionAndNumbersEqualTexts) {
    struct Case_t {
        Texts descriptions;
        Texts expected;
    } cases[] = {
        {{"X Software Version 3.10", "Y", "X Software Version 3.20"}, {"X #1", "Y", "X #2"}},
        {{"A", "A"}, {"A #1", "A #2"}},
        {{"A", "B", "A", "A"}, {"A #1", "B", "A #2", "A #3"}},
        {{"No version here"}, {"No version here"}},
        {{" Software Version 1"}, {""}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usb::MakeListTexts(c.descriptions), c.expected);
    }
}

}  // namespace
