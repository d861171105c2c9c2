/*
 * Checks how programmer device names map to numbers and how listing and describing programmers
 * behave. The first tests use a recording driver given a set of present names; the rest run on a
 * simulated bench through SimBenchFixture. The last test opens a programmer through a second
 * driver on the same bench, as another process would. It then checks that listing and describing
 * leave each programmer openable.
 */
#include "usb/device/ProgrammerList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "SimBenchFixture.h"
#include "usb/support/RecordingDriver.h"

namespace {

TEST(Programmers, DeviceNamesAndNumbers) {
    EXPECT_EQ(usb::ProgrammerDeviceName(0), "\\\\.\\vlmr1200-0");
    EXPECT_EQ(usb::ProgrammerDeviceName(31), "\\\\.\\vlmr1200-31");
    EXPECT_EQ(usb::ProgrammerNumber("\\\\.\\vlmr1200-17").Get(), 17u);
    // These are rejected: number 32 (31 is the highest accepted), a leading zero, no digits,
    // trailing characters, no prefix, and three digits.
    for (const char* bad : {"\\\\.\\vlmr1200-32", "\\\\.\\vlmr1200-07", "\\\\.\\vlmr1200-",
                            "\\\\.\\vlmr1200-1x", "vlmr1200-1", "\\\\.\\vlmr1200-123"}) {
        EXPECT_FALSE(usb::ProgrammerNumber(bad).IsSet()) << bad;
    }
}

TEST(Programmers, ListsWhatTheDriverFindsWithoutOpeningAnything) {
    usbtest::RecordingDriverScope_t driver;
    // The names are present in descending order, yet the listing comes back sorted by number, and
    // the driver opens nothing to produce it.
    driver->present = {usb::ProgrammerDeviceName(31), usb::ProgrammerDeviceName(2)};
    EXPECT_EQ(
        usb::ListProgrammers(*driver),
        (std::vector<std::string>{usb::ProgrammerDeviceName(2), usb::ProgrammerDeviceName(31)}));
    EXPECT_TRUE(driver->opened.empty());
}

using ProgrammersOnBench = usbtest::SimBenchFixture;

TEST_F(ProgrammersOnBench, FindsProgrammersZeroAndThreeInOrder) {
    // The programmers are attached out of order, but the list is still ordered by number.
    AttachProgrammer(3);
    AttachProgrammer(0);
    EXPECT_EQ(usb::ListProgrammers(*driver),
              (std::vector<std::string>{"\\\\.\\vlmr1200-0", "\\\\.\\vlmr1200-3"}));
}

TEST_F(ProgrammersOnBench, EmptyBenchListsNothing) {
    EXPECT_TRUE(usb::ListProgrammers(*driver).empty());
}

}  // namespace

namespace {

using State_t = usb::ProgrammerInfo_t::State_t;

// Another driver over the same bench stands for another process.
TEST_F(ProgrammersOnBench, ListingNeverTakesAProgrammerAnotherProcessCouldOpen) {
    AttachProgrammer(0, "Zero HS Card Programmer Software Version 1.0");
    AttachProgrammer(1);
    auto other = NewDriver();
    std::string detail;
    // Programmer 1 is held by the other driver while this one lists. It is reported InUse with
    // this test's own pid, since both drivers run in this process, and ListProgrammers leaves it
    // out.
    auto held = other->Open(usb::ProgrammerDeviceName(1), detail);
    ASSERT_TRUE(held);

    // Every open by the other process keeps working while this one lists.
    for (int i = 0; i < 3; ++i) {
        const auto found = usb::DescribeProgrammers(*driver);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].State, State_t::Free);
        EXPECT_EQ(found[0].Description, "Zero HS Card Programmer Software Version 1.0");
        EXPECT_EQ(found[1].State, State_t::InUse);
        EXPECT_EQ(found[1].HolderPid, static_cast<long>(::getpid()));
        // Programmer 0 opens again in each round, so describing it did not keep it; the temporary
        // handle is dropped at once.
        EXPECT_TRUE(other->Open(usb::ProgrammerDeviceName(0), detail)) << detail;
    }
    EXPECT_EQ(usb::ListProgrammers(*driver), std::vector<std::string>{"\\\\.\\vlmr1200-0"});

    // This process's own programmer stays free for it.
    held.reset();
    // Programmer 1 is reopened through this same driver, and this driver's own DescribeProgrammers
    // still reports it Free.
    auto mine = OpenProgrammer(1);
    EXPECT_EQ(usb::DescribeProgrammers(*driver)[1].State, State_t::Free);
}

}  // namespace
