// cardwright-cli inspect IMAGEFILE | -p PROGRAMMER: tells what disk image, if any, an
// image file (or a block device such as a card reader) or the card in a programmer holds,
// from its sector 0. A card is read through the card medium, read-only.

#include <cstdio>
#include <exception>
#include <string>

#include "Command.h"
#include "ProgrammerOption.h"
#include "StandardStreams.h"
#include "app/RunTexts.h"
#include "app/UsbMedia.h"
#include "dsk/BadStream.h"
#include "dsk/Disk.h"
#include "dsk/FileMedia.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"

namespace cli {

namespace {

// The order of checks matters. An image that is both demo and pre-programmed is reported as "demo
// image".
const char* KindOf(const dsk::Disk_t* disk) {
    if (disk == nullptr) {
        return "no image";
    }
    if (disk->IsDemo()) {
        return "demo image";
    }
    if (disk->IsPreprogrammed()) {
        return "pre-programmed image";
    }
    return "image";
}

// Formats the header's creation time as UTC in the form YYYY-MM-DDTHH:MM:SSZ, with the fields
// zero-padded.
std::string TimeText(const glo::Time_t& t) {
    const glo::CalendarTime_t c = t.ToCalendar();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return buf;
}

// Texts from the image are bytes of any value: control and non-ASCII bytes are shown
// as '?' on the terminal.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

// Text mode writes straight to stdout here. Report then calls Finish with empty text, so nothing
// is printed twice.
void PrintText(const dsk::Disk_t* disk) {
    std::printf("%s\n", KindOf(disk));
    if (disk == nullptr) {
        return;
    }
    const dsk::FirstImageSector_t& s = disk->FirstSector();
    const dsk::ImageHeader_t& h = s.header;
    std::printf("version: %u\n", unsigned{h.version});
    std::printf("image flags: 0x%02X\n", unsigned{h.imageFlags});
    std::printf("checksum byte: 0x%02X\n", unsigned{h.checksumByte});
    std::printf("part number: %s\n", Printable(h.partNumber).c_str());
    std::printf("created: %s\n", TimeText(h.created).c_str());
    std::printf("geometry: %u cylinders, %u heads, %u sectors per track\n",
                unsigned{h.geometry.cylinders}, unsigned{h.geometry.heads},
                unsigned{h.geometry.sectorsPerTrack});
    std::printf("description: %s\n", Printable(s.bootRecord.description).c_str());
    std::printf("block size: %u bytes\n", s.bootRecord.blockSize);
    std::printf("partitions: %zu\n", s.partitions.Entries().size());
    for (const auto& e : s.partitions.Entries()) {
        std::printf("  start sector %u, %u sectors\n", e.startSector, e.sectorCount);
    }
    std::printf("scramble key: 0x%02X\n", unsigned{s.scrambleKey});
}

// The JSON carries "kind" in every case; with no disk it is the only key. Part number and
// description go in unfiltered, unlike the text report, which passes them through Printable.
Json_t DiskFields(const dsk::Disk_t* disk) {
    Json_t out = {{"kind", KindOf(disk)}};
    if (disk == nullptr) {
        return out;
    }
    const dsk::FirstImageSector_t& s = disk->FirstSector();
    const dsk::ImageHeader_t& h = s.header;
    Json_t partitions = Json_t::array();
    for (const auto& e : s.partitions.Entries()) {
        partitions.push_back({{"startSector", e.startSector}, {"sectorCount", e.sectorCount}});
    }
    // update merges these keys into the object that already holds "kind".
    out.update(Json_t{{"demo", disk->IsDemo()},
                      {"preprogrammed", disk->IsPreprogrammed()},
                      {"version", h.version},
                      {"imageFlags", h.imageFlags},
                      {"checksumByte", h.checksumByte},
                      {"partNumber", h.partNumber},
                      {"created", TimeText(h.created)},
                      {"geometry",
                       {{"cylinders", h.geometry.cylinders},
                        {"heads", h.geometry.heads},
                        {"sectorsPerTrack", h.geometry.sectorsPerTrack}}},
                      {"description", s.bootRecord.description},
                      {"blockSize", s.bootRecord.blockSize},
                      {"partitions", partitions},
                      {"scrambleKey", s.scrambleKey}});
    return out;
}

// Opens the disk on a medium; null when its sector 0 is not a valid image.
glo::SmartPtr_t<dsk::Disk_t> OpenDisk(const glo::SmartPtr_t<dsk::Media_t>& medium) {
    // Only BadStream_t is turned into "no image". Any other exception goes up to the caller's
    // catch and fails the command.
    try {
        return glo::SmartPtr_t<dsk::Disk_t>(new dsk::Disk_t(medium, 8));
    } catch (const dsk::BadStream_t&) {
        return {};
    }
}

// Returns Ok even when no image was found. The absence is reported as the kind "no image", not as
// a failure.
int Report(Output_t& out, const dsk::Disk_t* disk) {
    if (!out.Json()) {
        PrintText(disk);
    }
    return out.Finish(Result_t::Ok, "", DiskFields(disk));
}

struct InspectOptions_t {
    std::string driver;
    std::string device;
    std::string image;
};

// Opens the card as a medium through the named driver and inspects its sector 0 the same way an
// image file is inspected.
int InspectCard(Output_t& out, const std::string& driverName, const std::string& name) {
    out.SetProgrammer(name);
    try {
        const thr::Event_t never(true, false);
        const glo::SmartPtr_t<dsk::Media_t> medium(
            new app::UsbMedia_t(*MakeDriver(driverName), name, never, true));
        const glo::SmartPtr_t<dsk::Disk_t> disk = OpenDisk(medium);
        return Report(out, disk.Get());
    } catch (const std::exception& e) {
        // The programmer name is made printable before it goes into the message, because it came
        // from the command line.
        return out.Finish(Result_t::Failed, PrintableText(name) + ": " + ProgrammerFailureText(e));
    }
}

// Failures here include the path in the result fields, so JSON callers can tell which file could
// not be read.
int InspectImage(Output_t& out, const std::string& path) {
    try {
        glo::SmartPtr_t<dsk::Media_t> medium(new dsk::FileMedia_t(path, true));
        return Report(out, OpenDisk(medium).Get());
    } catch (const std::exception& e) {
        return out.Finish(Result_t::Failed, path + ": " + app::ReasonText(e), {{"file", path}});
    }
}

}  // namespace

// CLI11 enforces the rules between options: -p and IMAGEFILE exclude each other, and --driver
// needs -p. The lambda then checks the cases that CLI11 cannot.
Command_t AddInspect(CLI::App& parent) {
    auto options = std::make_shared<InspectOptions_t>();
    CLI::App* app = parent.add_subcommand(
        "inspect", "Tell what disk image an image file (IMAGEFILE) or a card (-p) holds.");
    CLI::Option* programmer = AddProgrammerOption(*app, options->device);
    AddDriverOption(*app, options->driver)->needs(programmer);
    CLI::Option* image =
        app->add_option("IMAGEFILE", options->image, "An image file or block device");
    programmer->excludes(image);
    return {app, [options](Output_t& out) {
                // Neither source was given. Because of the exclusion above, at most one of the two
                // is set.
                if (options->device.empty() && options->image.empty()) {
                    return out.Finish(Result_t::Usage, "give IMAGEFILE or -p PROGRAMMER");
                }
                // A standard stream is refused because the disk is read by seeking to sectors,
                // which a pipe cannot do.
                if (IsStandardStream(options->image)) {
                    return out.Finish(
                        Result_t::Usage,
                        NoStandardStream("IMAGEFILE", "its sectors are read where they lie"),
                        {{"file", options->image}});
                }
                // An empty device means an image path was given, since the check above ruled out
                // both being empty.
                return options->device.empty() ? InspectImage(out, options->image)
                                               : InspectCard(out, options->driver, options->device);
            }};
}

}  // namespace cli
