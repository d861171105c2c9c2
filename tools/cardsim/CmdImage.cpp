// cardsim image N ...: writes a disk image (sector 0 and its partitions, filled with a
// pattern) onto the card in simulated programmer N through the card medium, so the card
// holds it in its own page format as logical content from address 0.

#include "CmdImage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/UsbMedia.h"
#include "app/UsbMediaImage.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"
#include "usb/Backends.h"
#include "usb/EzUsbDevice.h"
#include "usb/Programmers.h"

namespace cardsim {

const char kImageUsage[] =
    "  image N [--demo] [--preprogrammed | --flags F] [--key K]\n"
    "          [--geometry SPT,HEADS,CYLINDERS] [--partitions S1,S2,...]\n"
    "          [--part-number TEXT] [--description TEXT] [--version V] [--driver NAME]\n"
    "                                          lay a disk image onto the card in programmer "
    "N\n";

namespace {

struct Usage_t {
    std::string why;
};

// A number in decimal, or hexadecimal with 0x.
std::uint64_t Number(const std::string& text, std::uint64_t max, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || text[0] == '+' || v > max) {
        throw Usage_t{"bad " + what + ": '" + text + "'"};
    }
    return v;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = text.find(',', at);
        parts.push_back(
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) {
            return parts;
        }
        at = comma + 1;
    }
}

const std::string& Value(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size()) {
        throw Usage_t{args[i] + " needs a value"};
    }
    return args[++i];
}

int Run(const std::vector<std::string>& args) {
    app::UsbMediaImage_t image;
    std::string programmer;
    std::string driverName;  // empty: the configured backend
    bool flagsGiven = false;
    bool preprogrammed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--driver") {
            driverName = Value(args, i);
        } else if (a == "--demo") {
            image.demo = true;
        } else if (a == "--preprogrammed") {
            preprogrammed = true;
        } else if (a == "--flags") {
            image.imageFlags = static_cast<std::uint8_t>(Number(Value(args, i), 0xFF, "flags"));
            flagsGiven = true;
        } else if (a == "--key") {
            image.scrambleKey = static_cast<std::uint8_t>(Number(Value(args, i), 0xFF, "key"));
        } else if (a == "--version") {
            image.version = static_cast<std::uint16_t>(Number(Value(args, i), 25599, "version"));
        } else if (a == "--part-number") {
            image.partNumber = Value(args, i);
        } else if (a == "--description") {
            image.description = Value(args, i);
        } else if (a == "--geometry") {
            const auto parts = Split(Value(args, i));
            if (parts.size() != 3) {
                throw Usage_t{"--geometry needs SPT,HEADS,CYLINDERS"};
            }
            image.geometry.sectorsPerTrack =
                static_cast<std::uint8_t>(Number(parts[0], 63, "sectors per track"));
            image.geometry.heads = static_cast<std::uint16_t>(Number(parts[1], 255, "heads"));
            image.geometry.cylinders =
                static_cast<std::uint16_t>(Number(parts[2], 1024, "cylinders"));
        } else if (a == "--partitions") {
            image.partitions.clear();
            for (const auto& p : Split(Value(args, i))) {
                image.partitions.push_back(
                    static_cast<std::uint32_t>(Number(p, 0xFFFFFFFF, "sector count")));
            }
        } else if (a.rfind("--", 0) == 0) {
            throw Usage_t{"unknown option " + a};
        } else if (programmer.empty()) {
            programmer = a;
        } else {
            throw Usage_t{"expected one programmer number"};
        }
    }
    if (programmer.empty()) {
        throw Usage_t{"expected a programmer number"};
    }
    if (preprogrammed && flagsGiven) {
        throw Usage_t{"--preprogrammed and --flags exclude each other"};
    }
    if (preprogrammed) {
        image.imageFlags = 0;  // bit 0 clear: not made by the disk layer
    }
    const auto number =
        static_cast<unsigned>(Number(programmer, usb::kMaxProgrammers - 1, "programmer number"));
    // Checks the settings before the card is touched.
    image.FirstSector();

    const thr::Event_t never(true, false);
    const auto driver = usb::MakeDriver(driverName);
    glo::SmartPtr_t<app::UsbMedia_t> medium(
        new app::UsbMedia_t(*driver, usb::ProgrammerDeviceName(number), never, false));
    image.Put(*medium);
    medium->Flush();
    std::printf("programmer %u: %s%s image of %llu bytes written%s\n", number,
                image.scrambleKey != 0 ? "scrambled " : "", image.demo ? "demo" : "ordinary",
                static_cast<unsigned long long>(image.Length()),
                (image.imageFlags & 1) == 0 ? " (pre-programmed)" : "");
    return 0;
}

}  // namespace

int RunImage(const std::vector<std::string>& args) {
    try {
        return Run(args);
    } catch (const Usage_t& e) {
        std::fprintf(stderr, "cardsim image: %s\nRun 'cardsim --help' for the commands.\n",
                     e.why.c_str());
        return 2;
    }
}

}  // namespace cardsim
