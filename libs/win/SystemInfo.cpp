/*
 * Builds the one-line operating system and processor texts that error reports carry from facts
 * passed in, and returns a fixed user-interface language number; nothing here reads the system.
 */
#include "win/SystemInfo.h"

#include <cstdlib>

namespace win {

std::string DescribeOperatingSystem(const OsFacts_t& facts) {
    if (!facts.distribution.empty()) {
        return facts.distribution + " " + facts.kernelName + " " + facts.kernelRelease;
    }
    // Generic text from the kernel release's leading "major.minor".
    const char* p = facts.kernelRelease.c_str();
    char* end = nullptr;
    // strtoul stops at the first non-digit: "6.1.0-18-amd64" gives major 6 with end at the dot,
    // then minor 1; an empty or non-numeric release gives 0 for both.
    const unsigned long major = std::strtoul(p, &end, 10);
    unsigned long minor = 0;
    if (end != nullptr && *end == '.') {
        minor = std::strtoul(end + 1, nullptr, 10);
    }
    const std::string name = facts.kernelName.empty() ? "Linux" : facts.kernelName;
    return name + ", Major Version: " + std::to_string(major) +
           ", Minor Version: " + std::to_string(minor) + " " + facts.kernelRelease;
}

std::string DescribeProcessor(const ProcessorFacts_t& facts) {
    const std::string& m = facts.machine;
    std::string text;
    const auto withLevel = [&](const char* arch) {
        text = std::string(arch) + ", Processor Level: " + std::to_string(facts.level);
    };
    if (m == "x86_64" || m == "amd64") {
        // A 32-bit program on a 64-bit kernel is labelled WOW64 instead of x64.
        withLevel(facts.compat32 ? "WOW64" : "x64");
    } else if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86") {
        withLevel("x86");
    } else if (m == "ia64") {
        withLevel("Itanium");
    } else {
        text = "Unknown Processor type";
    }
    // Only the low byte of model and stepping is shown, so a model of 0x19E prints as 158; the
    // level is printed in full.
    text += ", Processors:" + std::to_string(facts.processors) +
            ", Model: " + std::to_string(facts.model & 0xFFu) +
            " Stepping: " + std::to_string(facts.stepping & 0xFFu);
    return text;
}

std::uint16_t GetUiLanguageId() {
    // Texts are compiled into the program with the one translation 1033.
    return 1033;
}

}  // namespace win
