#include "usb/Programmers.h"

#include <gtest/gtest.h>

#include "SimBenchFixture.h"
#include "usb/support/RecordingDriver.h"

namespace {

TEST(Programmers, DeviceNamesAndNumbers) {
    EXPECT_EQ(usb::ProgrammerDeviceName(0), "\\\\.\\vlmr1200-0");
    EXPECT_EQ(usb::ProgrammerDeviceName(31), "\\\\.\\vlmr1200-31");
    EXPECT_EQ(usb::ProgrammerNumber("\\\\.\\vlmr1200-17").Get(), 17u);
    for (const char* bad : {"\\\\.\\vlmr1200-32", "\\\\.\\vlmr1200-07", "\\\\.\\vlmr1200-",
                            "\\\\.\\vlmr1200-1x", "vlmr1200-1", "\\\\.\\vlmr1200-123"}) {
        EXPECT_FALSE(usb::ProgrammerNumber(bad).IsSet()) << bad;
    }
}

TEST(Programmers, TriesNumbersZeroToThirtyOneInOrder) {
    usbtest::RecordingDriverScope_t driver;
    driver->present = {usb::ProgrammerDeviceName(31), usb::ProgrammerDeviceName(2)};
    thr::Event_t cancel(true, false);
    EXPECT_EQ(
        usb::ListProgrammers(cancel),
        (std::vector<std::string>{usb::ProgrammerDeviceName(2), usb::ProgrammerDeviceName(31)}));
    ASSERT_EQ(driver->opened.size(), 32u);
    for (unsigned n = 0; n < 32; ++n) {
        EXPECT_EQ(driver->opened[n], usb::ProgrammerDeviceName(n));
    }
}

using ProgrammersOnBench = usbtest::SimBenchFixture;

TEST_F(ProgrammersOnBench, FindsProgrammersZeroAndThreeInOrder) {
    AttachProgrammer(3);
    AttachProgrammer(0);
    EXPECT_EQ(usb::ListProgrammers(cancel),
              (std::vector<std::string>{"\\\\.\\vlmr1200-0", "\\\\.\\vlmr1200-3"}));
}

TEST_F(ProgrammersOnBench, EmptyBenchListsNothing) {
    EXPECT_TRUE(usb::ListProgrammers(cancel).empty());
}

}  // namespace
