/*
 * Gives each test a folder of its own with the environment variables that steer cardwright-cli
 * into it, two simulated benches and a umockdev test bed holding a root hub, then plugs emulated
 * devices into that bed and runs the CLI as a child process. SetUp has to run before any other
 * helper, because they all use folder, the benches or the test bed. RunCli is StartCli followed by
 * FinishCli under one tag, which names the scratch files that carry the child's output. TearDown
 * releases the driver first, then the bare boards, then the programmers, and removes the folder
 * last.
 */
#include "UmockdevFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CoreModel.h"
#include "SimModel.h"
#include "app/VupGenerator.h"
#include "app/VupWriter.h"
#include "usb/device/BackendOptions.h"
#include "usb/device/Driver.h"
#include "usb/sim/CardFile.h"

// The process environment, copied by StartCli so that it can be passed to posix_spawn.
extern char** environ;

namespace usbtest {

namespace {

// Reads in binary so the child's output comes back byte for byte.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void UmockdevFixture::SetUp() {
    // For a parameterized test, gtest gives names such as "Behind/Wire" and "Name/sim512", so the
    // folder ends up nested a level deeper; create_directories below handles that.
    const char* tmp = std::getenv("CW_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/libusb-" + info->test_suite_name() + "-" +
             info->name();
    // Clears whatever an earlier run of the same test left behind.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/config/cardwright");
    // The list names the emulated vendor:product pair in hex, and XDG_CONFIG_HOME on the next line
    // points the CLI at it.
    std::ofstream(folder + "/config/cardwright/programmers.conf")
        << "# the emulated programmers\n"
        << std::hex << kEmulatedVendor << ":" << kEmulatedProduct << "\n";
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    // The machine's own list (an installed package's load lines) stays out of the tests.
    ::setenv(usb::kSystemProgrammerListVariable, (folder + "/config/system.conf").c_str(), 1);
    ::unsetenv(usb::kUsbIdsVariable);
    ::unsetenv(usb::kExactReadsVariable);
    // Firmware files, and the firmware-load locks, of this test only.
    std::filesystem::create_directories(folder + "/firmware");
    ::setenv("CARDWRIGHT_FIRMWARE_DIR", (folder + "/firmware").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    std::filesystem::create_directories(folder + "/run");
    // Owner-only access, as the XDG spec asks of a runtime directory.
    std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    simBench = std::make_unique<usb::sim::Bench_t>(folder + "/sim-bench");
    usbBench = std::make_unique<usb::sim::Bench_t>(folder + "/usb-bench");
    simBench->MakeFolder();
    usbBench->MakeFolder();

    testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    GError* error = nullptr;
    // An ASSERT in SetUp ends the test before the body runs, so no test goes on without a test
    // bed.
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kRootHubRecord, &error));
}

void UmockdevFixture::TearDown() {
    // The backend goes before any emulated device it may have opened is destroyed.
    driver.reset();
    // A bare board's firmware plugs devices in from a thread of the board's, which ends when
    // the board does: the lists are taken under the plug lock, until nothing is left.
    const auto takeAll = [this](auto& list) {
        // Lists are swapped out under the lock but cleared outside it. Destroying a board ends its
        // thread, and that thread may call Plug, which takes the same lock. Looping catches any
        // device plugged while a batch was being cleared.
        while (true) {
            std::remove_reference_t<decltype(list)> taken;
            {
                const std::lock_guard<std::mutex> guard(plugMutex_);
                taken.swap(list);
            }
            if (taken.empty()) {
                return;
            }
            taken.clear();
        }
    };
    // Bare boards come first because their firmware threads may still add programmers.
    takeAll(bareBoards);
    takeAll(programmers);
    // Null when SetUp stopped before the test bed was made.
    if (testbed) {
        g_object_unref(testbed);
    }
    std::filesystem::remove_all(folder);
}

void UmockdevFixture::AttachWithCard(const usb::sim::Bench_t& bench,
                                     std::vector<std::uint32_t> badBlocks) {
    // One chip with maker 0x98, device 0xE6. The card file is always named "card", and programmer
    // 0's config is replaced.
    auto design = usb::sim::CardFile_t::DesignForCard(0x98, 0xE6, 1);
    design.BadBlocks = std::move(badBlocks);
    usb::sim::CardFile_t::Create(bench.CardPath("card"), design);
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = "card";
    bench.Save(0, config);
}

void UmockdevFixture::AttachWithCard(const usb::sim::Bench_t& bench, unsigned number) {
    // For example, number 1 gives "card1", saved as programmer 1's config; PortPath's second
    // programmer uses this.
    const std::string card = "card" + std::to_string(number);
    usb::sim::CardFile_t::Create(bench.CardPath(card),
                                 usb::sim::CardFile_t::DesignForCard(0x98, 0xE6, 1));
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = card;
    bench.Save(number, config);
}

EmulatedProgrammer_t& UmockdevFixture::Plug(unsigned port, unsigned number) {
    const std::lock_guard<std::mutex> guard(plugMutex_);
    // Each device takes the next bus address, starting at 2. The lock matters because board
    // threads also plug devices in. The returned reference stays valid as the vector grows, since
    // each element is a unique_ptr.
    programmers.push_back(std::make_unique<EmulatedProgrammer_t>(testbed, MakeModel(number), wire,
                                                                 nextAddress_++, port));
    return *programmers.back();
}

std::unique_ptr<DeviceModel_t> UmockdevFixture::MakeModel(unsigned number) {
    // Any other value of model, not just "sim", gives the simulated model.
    if (model == "core") {
        return std::make_unique<CoreModel_t>(*usbBench, number, pace);
    }
    return std::make_unique<SimModel_t>(*usbBench, number);
}

EmulatedBareBoard_t& UmockdevFixture::PlugBareBoard(unsigned port, std::uint16_t vendor,
                                                    std::uint16_t product) {
    const std::lock_guard<std::mutex> guard(plugMutex_);
    bareBoards.push_back(
        std::make_unique<EmulatedBareBoard_t>(testbed, nextAddress_++, port, vendor, product));
    return *bareBoards.back();
}

std::string UmockdevFixture::WriteFirmware(const std::string& name, const std::string& text) {
    const std::string path = folder + "/firmware/" + name;
    // Replaces any file of the same name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void UmockdevFixture::AddListLine(const std::string& line) {
    // Appends after the vendor:product line that SetUp wrote.
    std::ofstream(folder + "/config/cardwright/programmers.conf", std::ios::app) << line << "\n";
}

void UmockdevFixture::UseLibusb() {
    auto options = usb::OptionsFromEnvironment();
    options.LockFolder = folder + "/locks";  // the temporary folder is chosen once a process
    driver = std::make_shared<usb::LibusbDriver_t>(options);
}

void UmockdevFixture::ExpectSameCards(const std::string& card) {
    const usb::sim::CardFile_t a(simBench->CardPath(card), false);
    const usb::sim::CardFile_t b(usbBench->CardPath(card), false);
    // Cards of different sizes fail here, before any page is read.
    ASSERT_EQ(a.TotalPages(), b.TotalPages());
    std::vector<std::uint8_t> pa(64 * a.RawPageSize()), pb(pa.size());
    // Compares 64 raw pages at a time. The first chunk that differs stops the check and reports
    // its first page.
    for (std::uint64_t page = 0; page < a.TotalPages(); page += 64) {
        a.ReadPages(page, 64, pa.data());
        b.ReadPages(page, 64, pb.data());
        ASSERT_EQ(pa, pb) << "raw pages from " << page << " differ";
    }
    EXPECT_EQ(a.ViolationCount(), 0u);
    EXPECT_EQ(b.ViolationCount(), 0u);
}

std::string UmockdevFixture::MakeUpdateFile(std::uint64_t size) {
    // Every call writes the same scratch path, so a later update file replaces an earlier one.
    const std::string path = Scratch("update.vup");
    struct FileSink_t : app::VupSinkIntf_t {
        std::ofstream out;
        void Write(const std::uint8_t* data, std::size_t size) override {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    } sink;
    sink.out.open(path, std::ios::binary | std::ios::trunc);
    app::vup::GeneratorOptions_t options;
    options.size = size;
    app::VupWriter_t writer(sink);
    app::vup::Generate(options, writer);
    sink.out.close();
    return path;
}

pid_t UmockdevFixture::StartCli(const std::string& backend, const std::vector<std::string>& args,
                                const std::string& tag, unsigned spareDescriptors) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Drops any inherited backend and bench selection so that exactly one of each is added
        // below. The backend "sim" gets the sim bench, and any other value gets the USB bench.
        if (entry.rfind("CARDWRIGHT_USB_DRIVER=", 0) != 0 &&
            entry.rfind("CARDWRIGHT_BENCH=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("CARDWRIGHT_USB_DRIVER=" + backend);
    env.push_back("CARDWRIGHT_BENCH=" + (backend == "sim" ? simBench : usbBench)->Folder());
    std::vector<std::string> argv = {CW_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers point into argv and env, which stay alive until posix_spawn returns.
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : env) {
        cenv.push_back(e.data());
    }
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads nothing and writes its stdout and stderr to tag.out and tag.err, each
    // truncated and mode 0600.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Scratch(tag + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Scratch(tag + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // For example, spareDescriptors 2 opens descriptors 3 and 4 on /dev/null.
    for (unsigned fd = 3; fd < 3 + spareDescriptors; ++fd) {
        posix_spawn_file_actions_addopen(&actions, static_cast<int>(fd), "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    const int r = posix_spawn(&pid, CW_CLI, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(r, 0) << "cannot start " << CW_CLI;
    // On failure this returns -1, and FinishCli then skips its wait loop and keeps Exit at -1.
    return r == 0 ? pid : -1;
}

CliResult_t UmockdevFixture::FinishCli(pid_t pid, const std::string& tag,
                                       std::chrono::milliseconds limit) {
    CliResult_t result;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // Polls every 5 ms without blocking so that the time limit can be enforced.
    while (pid > 0) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A child killed by a signal reports 128 plus the signal number; SIGINT (2) gives 130,
            // as the abort test expects.
            result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // After the limit, the child is killed and reaped, and Exit stays -1. Took is measured
        // from this call, not from the spawn.
        if (std::chrono::steady_clock::now() - start > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    result.Out = ReadAll(Scratch(tag + ".out"));
    result.Err = ReadAll(Scratch(tag + ".err"));
    return result;
}

CliResult_t UmockdevFixture::RunCli(const std::string& backend,
                                    const std::vector<std::string>& args,
                                    std::chrono::seconds limit) {
    // Every RunCli uses the tag "cli", so each run overwrites the previous run's output files; the
    // seconds limit converts to milliseconds on its own.
    const pid_t pid = StartCli(backend, args, "cli");
    return FinishCli(pid, "cli", limit);
}

}  // namespace usbtest
