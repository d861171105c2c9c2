// Programmers addressed by their USB port path through cardwright-cli: the path stays with the
// socket when another programmer is pulled out, where the numbers shift.

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "UmockdevFixture.h"
#include "usb/sim/CardFile.h"

namespace usbtest {
namespace {

// Every raw page of the card file, data and spare areas.
std::vector<std::uint8_t> RawCard(const std::string& path) {
    const usb::sim::CardFile_t card(path, false);
    std::vector<std::uint8_t> bytes(card.TotalPages() * card.RawPageSize());
    card.ReadPages(0, static_cast<std::uint32_t>(card.TotalPages()), bytes.data());
    return bytes;
}

nlohmann::json LastRecord(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        last = line;
    }
    return nlohmann::json::parse(last);
}

class PortPath : public UmockdevFixture {
protected:
    // Programmer 0 of the emulated bench at root port 2 holds card "card" of two chips,
    // programmer 1 at root port 5 card "card1" of one chip, so that the chip count tells which
    // one a command reached.
    EmulatedProgrammer_t& PlugTwo() {
        usb::sim::CardFile_t::Create(usbBench->CardPath("card"),
                                     usb::sim::CardFile_t::DesignForCard(0x98, 0xE6, 2));
        usb::sim::ProgrammerConfig_t config;
        config.Description = "Test HS Card Programmer Software Version 1.0";
        config.Card = "card";
        usbBench->Save(0, config);
        AttachWithCard(*usbBench, 1);
        EmulatedProgrammer_t& low = Plug(2, 0);
        Plug(5, 1);
        return low;
    }
    // The chip count `id` reads through the programmer at port; -1 when id fails.
    int ChipsAt(const std::string& port) {
        const auto id = RunCli("libusb", {"id", "-p", port, "--json"});
        return id.Exit == 0 ? nlohmann::json::parse(id.Out)["chipCount"].get<int>() : -1;
    }
};

TEST_F(PortPath, ReachesTheSameProgrammerAfterALowerNumberedOneIsUnplugged) {
    EmulatedProgrammer_t& low = PlugTwo();
    const std::string update = MakeUpdateFile(600 * 1024);
    const auto blank = RawCard(usbBench->CardPath("card"));

    const auto before = RunCli("libusb", {"list", "--json"});
    ASSERT_EQ(before.Exit, 0) << before.Err;
    const auto listed = nlohmann::json::parse(before.Out)["programmers"];
    ASSERT_EQ(listed.size(), 2u) << before.Out;
    EXPECT_EQ(listed[0]["port"], "usb:1-2");
    EXPECT_EQ(listed[1]["port"], "usb:1-5");
    EXPECT_EQ(listed[1]["number"], 1);
    EXPECT_EQ(ChipsAt("usb:1-2"), 2);
    EXPECT_EQ(ChipsAt("usb:1-5"), 1);

    low.Unplug();
    // The numbers shift: programmer 0 is now the one at port 5; its port path still
    // reaches it.
    const auto after = RunCli("libusb", {"list"});
    EXPECT_EQ(after.Out, "\\\\.\\vlmr1200-0\tusb:1-5\tTest HS Card Programmer\n") << after.Err;
    EXPECT_EQ(ChipsAt("usb:1-5"), 1);

    const std::string record = Scratch("records.jsonl");
    const auto made =
        RunCli("libusb", {"make", "-p", "usb:1-5", update, "--yes", "--record", record, "--json"});
    ASSERT_EQ(made.Exit, 0) << made.Out << made.Err;

    // The card in the programmer at port 5 is made exactly as the simulator makes it; the
    // unplugged programmer's card is untouched.
    AttachWithCard(*simBench);
    const auto sim = RunCli("sim", {"make", "-p", "0", update, "--yes"});
    ASSERT_EQ(sim.Exit, 0) << sim.Out << sim.Err;
    EXPECT_TRUE(RawCard(usbBench->CardPath("card1")) == RawCard(simBench->CardPath("card")));
    EXPECT_TRUE(RawCard(usbBench->CardPath("card")) == blank);
    EXPECT_EQ(usb::sim::CardFile_t(usbBench->CardPath("card1"), false).ViolationCount(), 0u);

    const auto json = LastRecord(record);
    EXPECT_EQ(json["recordVersion"], 3);
    ASSERT_EQ(json["programmers"].size(), 1u);
    EXPECT_EQ(json["programmers"][0]["programmer"], "usb:1-5");
    EXPECT_EQ(json["programmers"][0]["port"], "usb:1-5");
    EXPECT_EQ(json["programmers"][0]["description"],
              "Test HS Card Programmer Software Version 1.0");
}

// Port paths in the several-programmer form, the same programmer given twice under two
// names, and port paths that reach nothing.
TEST_F(PortPath, BatchRecordsPortsAndEveryMissOrDoubleIsRefusedByName) {
    PlugTwo();
    const std::string update = MakeUpdateFile(600 * 1024);
    const std::string record = Scratch("records.jsonl");
    const auto blank = RawCard(usbBench->CardPath("card"));

    const auto dry = RunCli(
        "libusb", {"make", "--dry-run", "-p", "usb:1-5,usb:1-2", update, "--record", record});
    EXPECT_EQ(dry.Exit, 0) << dry.Out << dry.Err;
    const auto cards = LastRecord(record)["programmers"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]["port"], "usb:1-5");
    EXPECT_EQ(cards[1]["port"], "usb:1-2");

    // A bare number keeps its meaning and gets its port path in the record.
    const auto byNumber =
        RunCli("libusb", {"make", "--dry-run", "-p", "1", update, "--record", record});
    EXPECT_EQ(byNumber.Exit, 0) << byNumber.Out << byNumber.Err;
    EXPECT_EQ(LastRecord(record)["programmers"][0]["port"], "usb:1-5");

    struct Case_t {
        const char* backend;
        std::vector<std::string> args;
        int exit;
        const char* text;
    };
    const Case_t cases[] = {
        {"libusb",
         {"make", "-p", "0,usb:1-2", update, "--yes"},
         1,
         "'\\\\.\\vlmr1200-0' and 'usb:1-2' are the same programmer (usb:1-2)"},
        {"libusb", {"id", "-p", "usb:1-7"}, 1, "There is no programmer at usb:1-7"},
        {"libusb",
         {"make", "-p", "usb:1-7", update, "--yes"},
         1,
         "There is no programmer at usb:1-7"},
        {"libusb", {"id", "-p", "usb:1-2.x"}, 2, "'usb:1-2.x' is not a USB port path"},
        {"sim",
         {"id", "-p", "usb:1-2"},
         1,
         "The simulated programmers have no USB port paths (usb:1-2)"},
    };
    for (const Case_t& c : cases) {
        const auto result = RunCli(c.backend, c.args);
        EXPECT_EQ(result.Exit, c.exit) << c.text << "\n" << result.Out << result.Err;
        EXPECT_NE((result.Out + result.Err).find(c.text), std::string::npos)
            << c.text << "\n"
            << result.Out << result.Err;
    }
    // The refused double did not touch the card.
    EXPECT_TRUE(RawCard(usbBench->CardPath("card")) == blank);
}

}  // namespace
}  // namespace usbtest
