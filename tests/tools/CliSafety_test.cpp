// cardwright-cli as an operator uses it, on a simulated programmer: a destructive command
// looks at the card first, a file the card cannot hold is refused before anything is
// erased, and an output file is either complete or not there. The programs run from
// CW_TOOLS_DIR when it is set (to try other builds of them), else from this build.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/UsbMedia.h"
#include "app/UsbMediaImage.h"
#include "app/VupGenerator.h"
#include "app/VupWriter.h"
#include "thr/Event.h"
#include "usb/card/DataCard.h"
#include "usb/device/Driver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"
#include "usb/sim/SimDriver.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Ran_t {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("CW_TEST_TMP");
        dir = fs::path(root != nullptr ? root : "/tmp") /
              ("cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        work = dir / "work";
        bench = std::make_unique<usb::sim::Bench_t>((dir / "bench").string());
        bench->MakeFolder();
        driver = std::make_shared<usb::sim::SimDriver_t>((dir / "bench").string());
        // Device 0xEA: one 2 MiB chip of 4 KiB blocks; block 7 is bad.
        auto design = usb::sim::CardFile_t::DesignForCard(0x98, 0xEA, 1);
        design.BadBlocks = {7};
        usb::sim::CardFile_t::Create(bench->CardPath("card"), design);
        {
            usb::sim::CardFile_t card(bench->CardPath("card"), true);
            ASSERT_TRUE(usb::sim::WriteInitialTable(card, {7}));
        }
        usb::sim::ProgrammerConfig_t config;
        config.Description = "Test HS Card Programmer Software Version 1.0";
        config.Card = "card";
        bench->Save(0, config);
    }
    void TearDown() override {
        driver.reset();
        fs::remove_all(dir);
    }

    // Runs a program of the build in the work folder, with no terminal and this bench.
    Ran_t Run(const std::string& program, const std::string& args) {
        const char* tools = std::getenv("CW_TOOLS_DIR");
        const std::string path =
            std::string(tools != nullptr ? tools : CW_TOOLS_DIR) + "/" + program;
        const std::string command = "cd '" + work.string() + "' && CARDWRIGHT_BENCH='" +
                                    (dir / "bench").string() + "' timeout 60 '" + path + "' " +
                                    args + " </dev/null >../out 2>../err";
        Ran_t r;
        const int status = std::system(command.c_str());
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Text(dir / "out");
        r.err = Text(dir / "err");
        return r;
    }
    static std::string Text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string File(const std::string& name, const Bytes& bytes) {
        std::ofstream((work / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return name;
    }
    // An update file as built by the tool: random bytes, zero in the table area.
    Bytes Update(std::size_t size) const {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        }
        std::fill(bytes.begin() + 512, bytes.begin() + 1024, 0);
        return bytes;
    }
    void PutImage(bool demo, bool preprogrammed) {
        app::UsbMediaImage_t image;
        image.demo = demo;
        image.imageFlags = preprogrammed ? 0 : 1;
        const thr::Event_t never(true, false);
        app::UsbMedia_t medium(*driver, usb::ProgrammerDeviceName(0), never, false);
        image.Put(medium);
        medium.Flush();
    }
    // What `inspect` says the card holds: its first line.
    std::string Holds() {
        const Ran_t r = Run("cardwright-cli", "inspect -p 0");
        return r.out.substr(0, r.out.find('\n'));
    }

    fs::path dir;
    fs::path work;
    std::unique_ptr<usb::sim::Bench_t> bench;
    std::shared_ptr<usb::sim::SimDriver_t> driver;  // for preparing cards in this process
};

// A demo card and pre-programmed map data survive erase and write unless the operator
// answers Yes twice (map data) or forces it (demo card); declining or refusing exits 5.
TEST_F(CliSafetyTest, DestructiveCommandsLookAtTheCardFirst) {
    const std::string update = File("update.vup", Update(20000));
    struct Case_t {
        bool demo;
        bool preprogrammed;
        std::string command;
        int exitCode;
        std::string holds;  // what inspect says the card holds before
    };
    const Case_t cases[] = {
        {false, true, "erase -p 0", 5, "pre-programmed image"},
        {false, true, "write -p 0 " + update, 5, "pre-programmed image"},
        {false, true, "erase -p 0 --no", 5, "pre-programmed image"},
        {true, false, "erase -p 0", 5, "demo image"},
        {true, false, "write -p 0 --yes " + update, 5, "demo image"},
        {true, true, "erase -p 0 --yes", 5, "demo image"},
        {false, true, "erase -p 0 --yes", 0, "pre-programmed image"},
        {true, false, "erase -p 0 --force", 0, "demo image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        PutImage(c.demo, c.preprogrammed);
        ASSERT_EQ(Holds(), c.holds);
        const Ran_t r = Run("cardwright-cli", c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(Holds(), c.exitCode == 0 ? "no image" : c.holds);
    }
}

// Write refuses, before the card is erased, a file whose table-area bytes the card could not
// store, an empty file and a device; verify refuses empty input and says what it compared.
TEST_F(CliSafetyTest, FilesTheCardCannotHoldAreRefusedBeforeAnythingIsErased) {
    PutImage(false, false);
    Bytes tableData = Update(20000);
    tableData[600] = 0x42;
    const std::string bad = File("table.vup", tableData);
    const std::string empty = File("empty.vup", {});
    struct Case_t {
        std::string command;
        std::string message;
    };
    const Case_t cases[] = {
        {"write -p 0 " + bad, "bytes 512 to 1023: " + bad},
        {"write -p 0 " + empty, "The data file is empty: " + empty},
        {"write -p 0 /dev/zero", "The data file is not a regular file: /dev/zero"},
        {"verify -p 0 " + empty, "The data file is empty: " + empty},
    };
    const std::string holds = Holds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Ran_t r = Run("cardwright-cli", c.command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Holds(), holds);
    }

    const std::string good = File("good.vup", Update(20000));
    ASSERT_EQ(Run("cardwright-cli", "erase -p 0 --yes").exitCode, 0);
    ASSERT_EQ(Run("cardwright-cli", "write -p 0 " + good).exitCode, 0);
    const Ran_t r = Run("cardwright-cli", "verify -p 0 " + good);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("20000 bytes compared"), std::string::npos) << r.out;
}

// A build that fails leaves no file behind and an existing output untouched; a read writes
// through a symbolic link's place, never into what it points to. A FIFO as input does not
// block.
TEST_F(CliSafetyTest, OutputsAreCompleteOrAbsentAndInputsNeverBlock) {
    app::vup::GeneratorOptions_t options;
    options.size = 300000;
    struct Sink_t : app::VupSinkIntf_t {
        Bytes bytes;
        void Write(const std::uint8_t* data, std::size_t size) override {
            bytes.insert(bytes.end(), data, data + size);
        }
    } sink;
    {
        app::VupWriter_t writer(sink);
        app::vup::Generate(options, writer);
    }
    Bytes broken = sink.bytes;
    broken[broken.size() - 100] ^= 0x01;  // a checksum record no longer matches
    const std::string input = File("input.vup", broken);
    File("out.vup", {'o', 'l', 'd'});
    const Ran_t built = Run("cardwright-cli", "build out.vup " + input);
    EXPECT_EQ(built.exitCode, 1);
    EXPECT_TRUE(Text(work / "out.vup") == "old") << "the existing output was changed";
    Run("cardwright-cli", "build new.vup " + input);
    EXPECT_FALSE(fs::exists(work / "new.vup"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);

    File("target.txt", {'k', 'e', 'e', 'p'});
    fs::create_symlink("target.txt", work / "link.bin");
    const Ran_t read = Run("cardwright-cli", "read -p 0 link.bin");
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_TRUE(Text(work / "target.txt") == "keep") << "the read went through the link";
    EXPECT_FALSE(fs::is_symlink(work / "link.bin"));
    EXPECT_EQ(fs::file_size(work / "link.bin"), 2u * 1024 * 1024 - 4096);

    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Run("cardwright-cli", "validate fifo").exitCode, 1);
    EXPECT_EQ(Run("cardwright-cli", "verify -p 0 fifo").exitCode, 1);
}

// Sector 0 of the card's image beyond repair: make cannot look at the card and says how to
// get past it; erase clears the way and make then succeeds.
TEST_F(CliSafetyTest, UnreadableCardIsErasedAndMadeAgain) {
    app::vup::GeneratorOptions_t options;
    options.size = 100000;
    struct Sink_t : app::VupSinkIntf_t {
        Bytes bytes;
        void Write(const std::uint8_t* data, std::size_t size) override {
            bytes.insert(bytes.end(), data, data + size);
        }
    } sink;
    {
        app::VupWriter_t writer(sink);
        app::vup::Generate(options, writer);
    }
    const std::string update = File("update.vup", sink.bytes);
    PutImage(false, false);
    {
        usb::sim::CardFile_t card(bench->CardPath("card"), true);
        card.FlipBit(0, 5);
        card.FlipBit(0, 1200);
    }
    const Ran_t failed = Run("cardwright-cli", "make -p 0 " + update);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE((failed.out + failed.err)
                  .find("The card cannot be read.\nPlease try re-writing it.\nRun "
                        "`cardwright-cli erase -p 0`, then make again."),
              std::string::npos)
        << failed.out << failed.err;
    const Ran_t erased = Run("cardwright-cli", "erase -p 0");
    EXPECT_EQ(erased.exitCode, 0) << erased.out << erased.err;
    const Ran_t made = Run("cardwright-cli", "make -p 0 " + update);
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
}

}  // namespace
