// What several cardsim commands share: numbers from the command line, the programmer
// argument and the programmer's lock.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Command.h"
#include "usb/device/EzUsbDevice.h"

namespace cardsim {

// Only a whole unsigned number passes: empty text, trailing characters, a leading sign (strtoull
// would take "-1" and wrap it), overflow (errno set) or a value above max all throw; e.g. "0x1F"
// in base 16 gives 31, while "12a" in base 10 fails.
std::uint64_t ParseNumber(const std::string& text, int base, std::uint64_t max,
                          const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || text[0] == '+' || v > max) {
        throw UsageError_t{"bad " + what + ": '" + text + "'"};
    }
    return v;
}

std::string Hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

void LockProgrammer(const usb::sim::Bench_t& bench, unsigned n, usb::sim::ProgrammerLock_t& lock) {
    // holder starts at 0 and is named in the message only when TryLock leaves it positive.
    long holder = 0;
    if (!lock.TryLock(bench.LockPath(n), holder)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is in use by another process" +
                        (holder > 0 ? " (process " + std::to_string(holder) + ")" : "")};
    }
}

CLI::Option* AddProgrammer(CLI::App* cmd, unsigned& n) {
    return cmd->add_option("N", n, "The programmer number")
        ->required()
        ->check(CLI::Range(0u, usb::kMaxProgrammers - 1));
}

}  // namespace cardsim
