#pragma once
// Facts about the computer that error reports carry. The live functions read the system
// once and cache the result; the Describe* overloads that take facts build the texts.

#include <cstdint>
#include <string>

namespace win {

struct OsFacts_t {
    std::string distribution;   // PRETTY_NAME of /etc/os-release; empty when unknown
    std::string kernelName;     // uname sysname, "Linux"
    std::string kernelRelease;  // uname release, "6.1.0-18-amd64"
};

struct ProcessorFacts_t {
    std::string machine;      // uname machine, "x86_64"
    bool compat32 = false;    // a 32-bit program on a 64-bit kernel
    std::uint32_t level = 0;  // the CPU family
    std::uint32_t processors = 0;
    std::uint32_t model = 0;
    std::uint32_t stepping = 0;
};

// The distribution and a space, then the kernel name and release ("Debian GNU/Linux 12
// (bookworm) Linux 6.1.0-18-amd64"); without a distribution: "<kernel>, Major Version: M,
// Minor Version: m " and the kernel release.
std::string DescribeOperatingSystem(const OsFacts_t& facts);
std::string DescribeOperatingSystem();

// "x64, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"; an architecture not
// in the list gives "Unknown Processor type" and no level.
std::string DescribeProcessor(const ProcessorFacts_t& facts);
std::string DescribeProcessor();

// The computer's network name (gethostname); empty when the system gives none.
std::string HostName();

// Total physical memory in kilobytes (saturates at the 32-bit limit).
std::uint32_t GetRamSize();

// The user-interface language identifier (1033, English, United States).
std::uint16_t GetUiLanguageId();

}  // namespace win
