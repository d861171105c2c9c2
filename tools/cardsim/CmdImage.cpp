// cardsim image N ...: writes a disk image (sector 0 and its partitions, filled with a
// pattern) onto the card in simulated programmer N through the card medium, so the card
// holds it in its own page format as logical content from address 0.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "app/UsbMedia.h"
#include "app/UsbMediaImage.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"
#include "usb/backends/Backends.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/device/ProgrammerList.h"

namespace cardsim {

namespace {

// A number in decimal, or hexadecimal with 0x.
std::uint64_t Number(const std::string& text, std::uint64_t max, const std::string& what) {
    return ParseNumber(text, 0, max, what);
}

// Always returns at least one part: "a,,b" gives "a", "" and "b", a trailing comma gives an empty
// last part, and empty text gives one empty part.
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

// The options of "image", as given.
struct ImageOptions_t {
    std::string programmer;
    std::string driver;  // empty: the configured backend
    bool demo = false;
    bool preprogrammed = false;
    std::string flags;
    std::string key;
    std::string version;
    std::string partNumber;
    std::string description;
    std::string geometry;
    std::string partitions;
    // Set by the option callbacks, so an explicitly empty --part-number or --description still
    // overrides the image's default, which checking for an empty string could not tell apart.
    bool partNumberGiven = false;
    bool descriptionGiven = false;
};

// The image the options describe.
app::UsbMediaImage_t ImageFrom(const ImageOptions_t& o) {
    // Starts from the image's defaults, and each field is overwritten only when its option was
    // given.
    app::UsbMediaImage_t image;
    image.demo = o.demo;
    const bool flagsGiven = !o.flags.empty();
    const bool preprogrammed = o.preprogrammed;
    if (flagsGiven) {
        // Number takes decimal or 0x text, so --flags 0x81 and --flags 129 give the same byte.
        image.imageFlags = static_cast<std::uint8_t>(Number(o.flags, 0xFF, "flags"));
    }
    if (!o.key.empty()) {
        image.scrambleKey = static_cast<std::uint8_t>(Number(o.key, 0xFF, "key"));
    }
    if (!o.version.empty()) {
        image.version = static_cast<std::uint16_t>(Number(o.version, 25599, "version"));
    }
    if (o.partNumberGiven) {
        image.partNumber = o.partNumber;
    }
    if (o.descriptionGiven) {
        image.description = o.description;
    }
    if (!o.geometry.empty()) {
        // Exactly three parts are required, so "63,255" or "63,255,1024,1" is refused; each part
        // has its own upper bound.
        const auto parts = Split(o.geometry);
        if (parts.size() != 3) {
            throw UsageError_t{"--geometry needs SPT,HEADS,CYLINDERS"};
        }
        image.geometry.sectorsPerTrack =
            static_cast<std::uint8_t>(Number(parts[0], 63, "sectors per track"));
        image.geometry.heads = static_cast<std::uint16_t>(Number(parts[1], 255, "heads"));
        image.geometry.cylinders = static_cast<std::uint16_t>(Number(parts[2], 1024, "cylinders"));
    }
    if (!o.partitions.empty()) {
        // Drops the default partition list, so the given counts replace it rather than extend it.
        image.partitions.clear();
        for (const auto& p : Split(o.partitions)) {
            image.partitions.push_back(
                static_cast<std::uint32_t>(Number(p, 0xFFFFFFFF, "sector count")));
        }
    }
    // CLI11 already excludes the pair when parsing, and this repeats the rule for options filled
    // by other means. Flags are parsed first, so a bad --flags value reports its own error before
    // this one.
    if (preprogrammed && flagsGiven) {
        throw UsageError_t{"--preprogrammed and --flags exclude each other"};
    }
    if (preprogrammed) {
        image.imageFlags = 0;  // bit 0 clear: not made by the disk layer
    }
    return image;
}

int Run(const ImageOptions_t& o) {
    const app::UsbMediaImage_t image = ImageFrom(o);
    const std::string& programmer = o.programmer;
    // The programmer number is checked against usb::kMaxProgrammers - 1 only after the image
    // options, so a bad image option is reported first.
    const auto number =
        static_cast<unsigned>(Number(programmer, usb::kMaxProgrammers - 1, "programmer number"));
    // Checks the settings before the card is touched.
    image.FirstSector();

    // An event this code never sets, handed to the medium.
    const thr::Event_t never(true, false);
    usb::BackendOptions_t options = usb::OptionsFromEnvironment();
    // --driver overrides only the backend; the other settings still come from the environment.
    if (!o.driver.empty()) {
        options.Backend = o.driver;
    }
    glo::SmartPtr_t<app::UsbMedia_t> medium(new app::UsbMedia_t(
        *usb::MakeDriver(options), usb::ProgrammerDeviceName(number), never, false));
    // Flush follows Put, and both come before the summary is printed.
    image.Put(*medium);
    medium->Flush();
    // The suffix depends on bit 0 of imageFlags: --preprogrammed sets 0, so the suffix is printed,
    // while --flags 0x01 prints none.
    std::printf("programmer %u: %s%s image of %llu bytes written%s\n", number,
                image.scrambleKey != 0 ? "scrambled " : "", image.demo ? "demo" : "ordinary",
                static_cast<unsigned long long>(image.Length()),
                (image.imageFlags & 1) == 0 ? " (pre-programmed)" : "");
    return 0;
}

}  // namespace

Command_t AddImage(CLI::App& parent) {
    auto o = std::make_shared<ImageOptions_t>();
    CLI::App* cmd =
        parent.add_subcommand("image", "Lay a disk image onto the card in programmer N.");
    // Kept as text so that Run parses it with Number, which also takes 0x hexadecimal.
    cmd->add_option("N", o->programmer, "The programmer number (0..31)")->required();
    cmd->add_flag("--demo", o->demo, "A demo image");
    cmd->add_option("--driver", o->driver, "The programmer driver (backend) to use")
        ->type_name("NAME");
    CLI::Option* pre =
        cmd->add_flag("--preprogrammed", o->preprogrammed, "Pre-programmed with map data");
    CLI::Option* flags =
        cmd->add_option("--flags", o->flags, "The image flags byte")->type_name("F");
    // Giving both options is refused at parse time.
    pre->excludes(flags);
    cmd->add_option("--key", o->key, "The scramble key")->type_name("K");
    cmd->add_option("--geometry", o->geometry, "Sectors per track, heads and cylinders")
        ->type_name("SPT,HEADS,CYLINDERS");
    cmd->add_option("--partitions", o->partitions, "Sector counts of the partitions")
        ->type_name("S1,S2,...");
    cmd->add_option_function<std::string>(
           "--part-number",
           [o](const std::string& v) {
               o->partNumber = v;
               o->partNumberGiven = true;
           },
           "The part number text")
        ->type_name("TEXT");
    cmd->add_option_function<std::string>(
           "--description",
           [o](const std::string& v) {
               o->description = v;
               o->descriptionGiven = true;
           },
           "The boot record's description")
        ->type_name("TEXT");
    cmd->add_option("--version", o->version, "The image header's version")->type_name("V");
    // The action ignores the bench pointer; Run reaches the card only through the driver and the
    // medium.
    return {cmd, BenchUse_t::None, {}, [o](const usb::sim::Bench_t*) { return Run(*o); }};
}

}  // namespace cardsim
