// Runs a program (cardwright-cli) against a programmer on an emulated USB bus whose firmware is
// the command handler built for the host, with its virtual time paid in real time
// (tests/libusb/support/CoreModel.h): the libusb backend talks to it as to a board, and the
// chip and the bus take the times of the pace given. The card is programmer 0's card of a
// simulated programmers' bench (cardsim makes it); the program runs with the emulated bus in
// its environment and the libusb backend chosen.
//
// usage: usb_floor_bench [--read-us U] [--program-us U] [--erase-us U] [--transfer-kbps K]
//                  BENCH_FOLDER -- PROGRAM [ARGS...]
//
// Must run under umockdev-wrapper (bench/usb_floor_ratio.sh starts it so). The program's
// output goes to this one's; on standard error the last line is
//   usb_floor_bench: wall NANOSECONDS ns, VIOLATIONS NAND rule violations
// with the program's run time from its start to its end. The exit status is the program's,
// or 3 when it succeeded but the firmware broke a NAND rule, or 2 for a usage error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CoreModel.h"
#include "EmulatedProgrammer.h"
#include "usb/device/BackendOptions.h"
#include "usb/device/UsbIds.h"
#include "usb/sim/Bench.h"

extern char** environ;

namespace {

constexpr char kUsage[] =
    "usage: usb_floor_bench [--read-us U] [--program-us U] [--erase-us U] [--transfer-kbps K] "
    "BENCH_FOLDER -- PROGRAM [ARGS...]\n";

bool Number(const char* text, unsigned long limit, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= limit;
}

// The backend's surroundings, in a folder of their own: the programmer list names the
// emulated device only, and the locks and firmware folder are the run's.
void PrepareEnvironment(const std::string& folder) {
    std::filesystem::create_directories(folder + "/config/cardwright");
    std::filesystem::create_directories(folder + "/firmware");
    std::filesystem::create_directories(folder + "/run");
    std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
    char line[16];
    std::snprintf(line, sizeof line, "%04x:%04x\n", usbtest::kEmulatedVendor,
                  usbtest::kEmulatedProduct);
    std::ofstream(folder + "/config/cardwright/programmers.conf") << line;
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv(usb::kSystemProgrammerListVariable, (folder + "/config/system.conf").c_str(), 1);
    ::unsetenv(usb::kUsbIdsVariable);
    ::unsetenv(usb::kExactReadsVariable);
    ::setenv("CARDWRIGHT_FIRMWARE_DIR", (folder + "/firmware").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    ::setenv("CARDWRIGHT_USB_DRIVER", "libusb", 1);
}

// Runs argv to its end; its exit status (128 + signal when a signal ended it), -1 when it
// could not start.
int RunToEnd(std::vector<char*> argv, std::chrono::nanoseconds& took) {
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    usbtest::CorePace_t pace;
    int at = 1;
    for (; at + 1 < argc && argv[at][0] == '-' && argv[at][1] == '-' && argv[at][2] != '\0';
         at += 2) {
        const std::string option = argv[at];
        unsigned long value = 0;
        bool ok = false;
        if (option == "--read-us" || option == "--program-us" || option == "--erase-us") {
            ok = Number(argv[at + 1], 0xFFFE, value);
            auto& field = option == "--read-us"      ? pace.ReadMicros
                          : option == "--program-us" ? pace.ProgramMicros
                                                     : pace.EraseMicros;
            field = static_cast<std::uint16_t>(value);
        } else if (option == "--transfer-kbps") {
            ok = Number(argv[at + 1], 1000000, value);
            pace.TransferKBps = static_cast<std::uint32_t>(value);
        }
        if (!ok) {
            std::fprintf(stderr, "usb_floor_bench: bad option %s %s\n%s", argv[at], argv[at + 1],
                         kUsage);
            return 2;
        }
    }
    if (argc - at < 3 || std::string(argv[at + 1]) != "--") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev")) {
        std::fputs("usb_floor_bench: run it under umockdev-wrapper\n", stderr);
        return 2;
    }
    const std::string benchFolder = argv[at];
    const std::vector<char*> program(argv + at + 2, argv + argc);

    char pattern[] = "/tmp/cw-usb-floor-XXXXXX";
    const char* scratch = ::mkdtemp(pattern);
    if (!scratch) {
        std::perror("usb_floor_bench: mkdtemp");
        return 2;
    }
    const std::string folder = scratch;
    int status = 2;
    try {
        PrepareEnvironment(folder);
        UMockdevTestbed* testbed = umockdev_testbed_new();
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, usbtest::kRootHubRecord, &error)) {
            g_object_unref(testbed);
            throw std::runtime_error(error ? error->message : "cannot add the root hub");
        }
        const usb::sim::Bench_t bench(benchFolder);
        std::uint32_t violations = 0;
        std::chrono::nanoseconds took{0};
        {
            auto model = std::make_unique<usbtest::CoreModel_t>(bench, 0, pace);
            auto* core = model.get();
            usbtest::EmulatedProgrammer_t programmer(testbed, std::move(model),
                                                     usbtest::WireSettings_t{}, 2, 1);
            status = RunToEnd(program, took);
            violations = core->NandViolations();
        }
        g_object_unref(testbed);
        if (status < 0) {
            std::fprintf(stderr, "usb_floor_bench: cannot start %s\n", program[0]);
            status = 2;
        } else {
            std::fprintf(stderr, "usb_floor_bench: wall %lld ns, %u NAND rule violations\n",
                         static_cast<long long>(took.count()), violations);
            if (status == 0 && violations != 0) {
                status = 3;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "usb_floor_bench: %s\n", e.what());
        status = 2;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
