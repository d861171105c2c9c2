// Live computer facts from uname, /etc/os-release, /proc/cpuinfo and sysinfo.

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "win/SystemInfo.h"

namespace win {
namespace {

// Strips one pair of matching quotes around the whole value, so 'A B' becomes A B. A lone quote,
// or a mismatched pair such as "A', is kept.
std::string Unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

std::string ReadPrettyName() {
    // A missing file yields no lines, so the next path is tried. The first PRETTY_NAME found wins.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                // Twelve is the length of "PRETTY_NAME=".
                return Unquote(line.substr(12));
            }
        }
    }
    // Empty when neither file has the key.
    return {};
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::uint32_t CpuInfoNumber(const std::string& text, const std::string& key) {
    // Walks one line at a time. The key before the colon loses trailing spaces and tabs, so "cpu
    // family\t: 6" matches "cpu family". Comparison is exact, so "model name" never matches
    // "model".
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        const std::string line =
            text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string k = line.substr(0, colon);
            while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) {
                k.pop_back();
            }
            if (k == key) {
                // strtoul skips the blanks after the colon. Text that is not a number gives 0, as
                // does a missing key.
                return static_cast<std::uint32_t>(
                    std::strtoul(line.c_str() + colon + 1, nullptr, 10));
            }
        }
        if (eol == std::string::npos) {
            break;
        }
        pos = eol + 1;
    }
    return 0;
}

}  // namespace

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps a terminating zero even if the name is
    // truncated.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string DescribeOperatingSystem() {
    // Computed once per process, so later changes are not seen.
    static const std::string text = [] {
        OsFacts_t facts;
        struct utsname u {};
        if (::uname(&u) == 0) {
            facts.kernelName = u.sysname;
            facts.kernelRelease = u.release;
        }
        facts.distribution = ReadPrettyName();
        return DescribeOperatingSystem(facts);
    }();
    return text;
}

std::string DescribeProcessor() {
    static const std::string text = [] {
        ProcessorFacts_t facts;
        struct utsname u {};
        if (::uname(&u) == 0) {
            facts.machine = u.machine;
        }
        // True only for a 32-bit build running on a 64-bit kernel.
        facts.compat32 = sizeof(void*) == 4 && facts.machine == "x86_64";
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        // A sysconf failure counts as one processor.
        facts.processors = n > 0 ? static_cast<std::uint32_t>(n) : 1;
        std::ifstream in("/proc/cpuinfo");
        std::string first;  // the first processor's block
        std::string line;
        // Stops at the first blank line, which ends the first processor's block.
        while (std::getline(in, line) && !line.empty()) {
            first += line + "\n";
        }
        facts.level = CpuInfoNumber(first, "cpu family");
        facts.model = CpuInfoNumber(first, "model");
        facts.stepping = CpuInfoNumber(first, "stepping");
        return DescribeProcessor(facts);
    }();
    return text;
}

std::uint32_t GetRamSize() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes; this converts to bytes, then to KiB. For example,
    // 4194304 units of 4096 bytes give 16777216 KiB.
    const unsigned long long kb =
        (static_cast<unsigned long long>(si.totalram) * si.mem_unit) >> 10;
    // Clamped to the largest 32-bit value rather than wrapping.
    return kb > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(kb);
}

}  // namespace win
