// Firmware loading through the libusb backend: an emulated EZ-USB board without firmware
// that records its RAM and, when its CPU is let run, leaves the bus and comes back as the
// emulated programmer at the same port.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "UmockdevFixture.h"
#include "glo/Exception.h"
#include "usb/device/ProgrammerList.h"
#include "usb/firmware/IntelHex.h"
#include "usb/sim/CardFile.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;
using Image_t = std::map<std::uint16_t, std::uint8_t>;

// An Intel HEX text of the image, 16 bytes a record.
std::string HexOf(const Image_t& image) {
    std::string text;
    // Bytes go into one record while their addresses are consecutive, up to 16 per record. A gap
    // in the map starts a new record.
    auto it = image.begin();
    while (it != image.end()) {
        const std::uint16_t start = it->first;
        std::vector<std::uint8_t> bytes;
        while (it != image.end() && it->first == start + bytes.size() && bytes.size() < 16) {
            bytes.push_back(it->second);
            ++it;
        }
        // The checksum is the two's complement of the sum of the count, both address bytes, the
        // type (0, so left out) and the data. For one byte 0x42 at 0x0100 the sum is 1 + 1 + 0 +
        // 0x42 = 0x44, giving ":0101000042BC".
        unsigned sum = static_cast<unsigned>(bytes.size()) + (start >> 8) + (start & 0xFF);
        // The longest piece written, ":" plus 2 + 4 + 2 hex digits, is 9 characters and fits in
        // 16.
        char cell[16];
        std::snprintf(cell, sizeof cell, ":%02X%04X00", static_cast<unsigned>(bytes.size()),
                      unsigned{start});
        text += cell;
        for (auto b : bytes) {
            std::snprintf(cell, sizeof cell, "%02X", unsigned{b});
            text += cell;
            sum += b;
        }
        // The final mask turns 0x100 into 00 when the sum is a multiple of 256.
        std::snprintf(cell, sizeof cell, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += cell;
    }
    // The end-of-file record closes the text.
    return text + ":00000001FF\n";
}

// Code at the start of RAM, a stretch longer than one load request, and scratch RAM.
Image_t TestImage() {
    // Three separate regions: 100 bytes from 0, 1500 from 0x2000 and 16 from 0xE000. The values
    // are patterns, so a misplaced byte shows.
    Image_t image;
    for (unsigned i = 0; i < 100; ++i) {
        image[static_cast<std::uint16_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    for (unsigned i = 0; i < 1500; ++i) {
        // i ^ 0x5A is cut to its low 8 bits.
        image[static_cast<std::uint16_t>(0x2000 + i)] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    for (unsigned i = 0; i < 16; ++i) {
        image[static_cast<std::uint16_t>(0xE000 + i)] = static_cast<std::uint8_t>(0xF0 + i);
    }
    return image;
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> Pairs(const Image_t& image) {
    // The map yields ascending addresses, so comparing against Written() also expects the board to
    // be written in address order.
    return {image.begin(), image.end()};
}

class Firmware : public UmockdevFixture {
protected:
    // A board at root port 3 whose configured firmware, once it runs, brings programmer 0
    // of the emulated bench (with a card) back at the same port.
    EmulatedBareBoard_t& BoardThatBecomesTheProgrammer() {
        // Programmer 0 of the emulated bench gets a card, so the board that comes back can make
        // cards.
        AttachWithCard(*usbBench);
        WriteFirmware("programmer.ihx", HexOf(TestImage()));
        // This list line ties the bare board's id 04b4:8613 to the firmware file written above.
        AddListLine("load 04b4:8613 programmer.ihx");
        auto& board = PlugBareBoard(3);
        // Once the loader releases the CPU, this callback stands in for renumeration: the board
        // leaves the bus and the programmer appears at the same port.
        board.OnRun([this, &board] {
            board.Unplug();
            Plug(3);
        });
        return board;
    }

    void ExpectNothingWritten(const EmulatedBareBoard_t& board, const std::string& why) {
        EXPECT_TRUE(board.Written().empty()) << why;
        // Both checks matter: a rejected file must reach neither RAM nor the CPU's run control.
        EXPECT_TRUE(board.CpucsWrites().empty()) << why;
    }

    // Loads by hand through the test's own libusb backend; the error's text, or "".
    std::string LoadByHand(const std::string& file) {
        UseLibusb();
        try {
            // Failures come as glo::Exception_t, and their text is returned. An empty string means
            // the load worked.
            driver->LoadFirmware("usb:1-3", file);
        } catch (const glo::Exception_t& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(Firmware, ListLoadsTheBoardWhichComesBackAsAProgrammerThatMakesACard) {
    auto& board = BoardThatBecomesTheProgrammer();
    const auto start = std::chrono::steady_clock::now();
    // One list run both loads the board and lists the programmer that comes back.
    const auto listed = RunCli("libusb", {"list"});
    // How long a list takes that loads the board and waits for it to come back (printed
    // for the record; the test asserts no time).
    std::printf("list with the firmware load and renumeration: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    ASSERT_EQ(listed.Exit, 0) << listed.Out << listed.Err;
    // Each line holds device name, port path and description, separated by tabs.
    EXPECT_EQ(listed.Out, usb::ProgrammerDeviceName(0) + "\tusb:1-3\tTest HS Card Programmer\n");
    EXPECT_EQ(board.Written(), Pairs(TestImage()));
    // 1 before the RAM writes and 0 after: the CPU is held in reset while loading and released at
    // the end.
    EXPECT_EQ(board.CpucsWrites(), (std::vector<std::uint8_t>{1, 0}));
    // No RAM write may land after the CPU was let run.
    EXPECT_EQ(board.WritesWhileRunning(), 0u);
    // 100 + 1500 (two requests) + 16 bytes: four RAM writes between the two CPUCS writes.
    EXPECT_EQ(board.Requests(), 6u);

    // A 300 KiB update made on the programmer that came back shows it works beyond listing.
    const std::string update = MakeUpdateFile(300 * 1024);
    const auto made = RunCli("libusb", {"make", "-p", "0", update, "--yes"});
    EXPECT_EQ(made.Exit, 0) << made.Out << made.Err;
}

// The board image of the open firmware (firmware/fx2, built with sdcc): what the board's RAM
// receives is the image, and the programmer that comes back, the same command handler built
// for the host, makes a card.
TEST_F(Firmware, TheOpenFirmwareImageLoadsAndItsProgrammerMakesACard) {
#ifndef CW_FX2_IMAGE
    // Without the CW_FX2_IMAGE build macro, there is no image to load.
    GTEST_SKIP() << "no firmware image: sdcc is not installed";
#else
    AttachWithCard(*usbBench);
    std::ifstream in(CW_FX2_IMAGE, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << CW_FX2_IMAGE;
    WriteFirmware("cardwright-fx2.ihx", text);
    AddListLine("load 04b4:8613 cardwright-fx2.ihx");
    // "core" puts the firmware's command handler behind the emulated device.
    model = "core";
    auto& board = PlugBareBoard(3);
    board.OnRun([this, &board] {
        board.Unplug();
        Plug(3);
    });
    const auto listed = RunCli("libusb", {"list"});
    ASSERT_EQ(listed.Exit, 0) << listed.Out << listed.Err;
    EXPECT_EQ(listed.Out, usb::ProgrammerDeviceName(0) + "\tusb:1-3\tOpen HS Card Programmer\n");
    std::vector<std::pair<std::uint16_t, std::uint8_t>> image;
    // The expected writes are built from the parsed segments, in file order, one pair per byte.
    for (const auto& segment : usb::firmware::ReadIntelHex(text, "cardwright-fx2.ihx")) {
        for (std::size_t i = 0; i < segment.Bytes.size(); ++i) {
            image.emplace_back(static_cast<std::uint16_t>(segment.Address + i), segment.Bytes[i]);
        }
    }
    EXPECT_EQ(board.Written(), image);
    EXPECT_EQ(board.CpucsWrites(), (std::vector<std::uint8_t>{1, 0}));

    const std::string update = MakeUpdateFile(300 * 1024);
    const auto made = RunCli("libusb", {"make", "-p", "0", update, "--yes"});
    EXPECT_EQ(made.Exit, 0) << made.Out << made.Err;
    const usb::sim::CardFile_t card(usbBench->CardPath("card"), false);
    // The card must record no violations from the make run.
    EXPECT_EQ(card.ViolationCount(), 0u);
#endif
}

TEST_F(Firmware, TwoListsAtOnceLoadTheBoardOnce) {
    auto& board = BoardThatBecomesTheProgrammer();
    const pid_t first = StartCli("libusb", {"list"}, "first");
    const pid_t second = StartCli("libusb", {"list"}, "second", 4);
    for (const auto& [pid, tag] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        const auto listed = FinishCli(pid, tag, 60s);
        EXPECT_EQ(listed.Exit, 0) << tag << listed.Out << listed.Err;
        EXPECT_EQ(listed.Out, usb::ProgrammerDeviceName(0) + "\tusb:1-3\tTest HS Card Programmer\n")
            << tag;
    }
    // Six requests, as many as one load takes, mean only one of the two concurrent runs loaded the
    // board.
    EXPECT_EQ(board.Requests(), 6u);
    EXPECT_EQ(board.Written(), Pairs(TestImage()));
}

TEST_F(Firmware, ByHandWhileAKernelDriverHoldsTheBoard) {
    auto& board = BoardThatBecomesTheProgrammer();
    const std::string file = Scratch("by-hand.ihx");
    Image_t image;
    // One byte at 0x0100 makes the smallest loadable image.
    image[0x0100] = 0x42;
    std::ofstream(file) << HexOf(image);
    const auto loaded = RunCli("libusb", {"load-firmware", "-p", "usb:1-3", file});
    EXPECT_EQ(loaded.Exit, 0) << loaded.Out << loaded.Err;
    EXPECT_EQ(board.Written(), Pairs(image));
    EXPECT_EQ(board.Claims(), 0u);  // nothing was claimed: the bound driver stays

    // Each malformed path is refused with exit code 1 as not a port path, before any device is
    // looked for.
    for (const char* port : {"usb:1", "usb:1-", "usb:x-3", "1-3.", "usb:1-300"}) {
        const auto refused = RunCli("libusb", {"load-firmware", "-p", port, file});
        EXPECT_EQ(refused.Exit, 1) << port;
        EXPECT_NE(refused.Err.find("is not a USB port path"), std::string::npos)
            << port << ": " << refused.Err;
    }
    // A well-formed path with nothing plugged in gives a different message.
    const auto nothing = RunCli("libusb", {"load-firmware", "-p", "usb:1-7", file});
    EXPECT_NE(nothing.Err.find("There is no USB device at usb:1-7."), std::string::npos)
        << nothing.Err;
}

TEST_F(Firmware, BadFilesWriteNothingAndNameFileLineAndReason) {
    auto& board = BoardThatBecomesTheProgrammer();
    const struct {
        const char* name;
        const char* text;
        const char* error;
    } cases[] = {
        {"checksum.ihx", ":03000000020000FA\n:00000001FF\n", "checksum.ihx:1: "},
        {"type.ihx", ":03000000020000FB\n:020000040000FA\n:00000001FF\n", "type.ihx:2: "},
        {"outside.ihx", ":03000000020000FB\n:01400000AA15\n:00000001FF\n", "outside.ihx:2: "},
        {"truncated.ihx", ":03000000020000FB\n:03001000020000\n", "truncated.ihx:2: "},
    };
    for (const auto& c : cases) {
        const std::string file = WriteFirmware(c.name, c.text);
        const std::string error = LoadByHand(file);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // Every bad case has a valid first line, yet nothing is written. So the whole file is
        // checked before the board is touched.
        ExpectNothingWritten(board, c.name);
    }
    // Through list, the configured file being bad: the board waits, with the reason.
    WriteFirmware("programmer.ihx", cases[0].text);
    const auto listed = RunCli("libusb", {"list"});
    // A bad configured file does not fail the list. The board is reported as needing firmware,
    // with the file, line and reason.
    EXPECT_EQ(listed.Exit, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("usb:1-3\tneeds firmware programmer.ihx\t"), std::string::npos)
        << listed.Out;
    EXPECT_NE(listed.Out.find("programmer.ihx:1: "), std::string::npos) << listed.Out;
    ExpectNothingWritten(board, "list");
}

TEST_F(Firmware, ABoardThatDoesNotComeBackAsAProgrammerIsNamedByItsPort) {
    WriteFirmware("programmer.ihx", HexOf(TestImage()));
    const std::string file = folder + "/firmware/programmer.ihx";
    {
        auto& board = PlugBareBoard(3);
        // This board only leaves the bus, so nothing comes back at port 3.
        board.OnRun([&board] { board.Unplug(); });
        const std::string error = LoadByHand(file);
        EXPECT_NE(error.find("usb:1-3 did not come back as a programmer"), std::string::npos)
            << error;
        // The RAM was fully written before the missing return was found.
        EXPECT_EQ(board.Written(), Pairs(TestImage()));
    }
    {
        auto& board = PlugBareBoard(4);
        board.OnRun([this, &board] {
            board.Unplug();
            // The device that comes back has ids other than the programmer's.
            PlugBareBoard(4, 0x1234, 0x5678);
        });
        // The first block's backend is dropped and a new one is made before loading port 4.
        driver.reset();
        UseLibusb();
        try {
            driver->LoadFirmware("usb:1-4", file);
            ADD_FAILURE() << "a board with other ids was taken";
        } catch (const glo::Exception_t& e) {
            EXPECT_NE(std::string(e.what()).find("usb:1-4 came back as 1234:5678"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(Firmware, OlderFirmwareIsNamedInTheError) {
    auto& board = BoardThatBecomesTheProgrammer();
    auto config = usbBench->Load(0);
    // The description carries version 0.9, so the programmer that comes back is older than the
    // loader needs.
    config.Description = "Test HS Card Programmer Software Version 0.9";
    usbBench->Save(0, config);
    const std::string error = LoadByHand(folder + "/firmware/programmer.ihx");
    EXPECT_NE(error.find("usb:1-3 runs firmware version 0.9"), std::string::npos) << error;
    EXPECT_NE(error.find("needs version 1.0"), std::string::npos) << error;
    // The version is checked only after the comeback, so the RAM has already been written.
    EXPECT_FALSE(board.Written().empty());
}

TEST_F(Firmware, BoardsWithoutALoadLineAreListedAndNeverTouched) {
    auto& board = PlugBareBoard(2);
    WriteFirmware("programmer.ihx", HexOf(TestImage()));
    // Even when a firmware file is named, a board with no load line for its id is only reported.
    const auto listed =
        RunCli("libusb", {"list", "--firmware", folder + "/firmware/programmer.ihx"});
    EXPECT_EQ(listed.Exit, 0) << listed.Err;
    EXPECT_EQ(listed.Out, "usb:1-2\tno firmware configured for 04b4:8613\n");
    EXPECT_EQ(board.Requests(), 0u);

    // A load line naming a file found in none of the folders lists each folder searched, in order.
    // The board gets no request.
    AddListLine("load 04b4:8613 missing.ihx");
    const auto missing = RunCli("libusb", {"list"});
    EXPECT_EQ(missing.Exit, 0) << missing.Err;
    EXPECT_EQ(missing.Out, "usb:1-2\tneeds firmware missing.ihx\tmissing.ihx is not in " + folder +
                               "/firmware, " + folder +
                               "/data/cardwright/firmware, /usr/share/cardwright/firmware\n");
    EXPECT_EQ(board.Requests(), 0u);
}

}  // namespace
}  // namespace usbtest
