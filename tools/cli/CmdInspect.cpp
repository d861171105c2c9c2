// cardwright-cli inspect IMAGEFILE | -p PROGRAMMER [--json]: tells what disk image, if any, an
// image file (or a block device such as a card reader) or the card in a programmer holds,
// from its sector 0. A card is read through the card medium, read-only.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "Command.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "app/UsbMedia.h"
#include "dsk/BadStream.h"
#include "dsk/Disk.h"
#include "dsk/FileMedia.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"

namespace cli {

namespace {

const Command_t kSelf = {"inspect", "inspect IMAGEFILE | -p PROGRAMMER [--json]", "", nullptr};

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

void PrintJson(const dsk::Disk_t* disk) {
    std::string out = "{\"kind\":" + JsonString(KindOf(disk));
    if (disk != nullptr) {
        const dsk::FirstImageSector_t& s = disk->FirstSector();
        const dsk::ImageHeader_t& h = s.header;
        out += ",\"demo\":" + std::string(disk->IsDemo() ? "true" : "false");
        out += ",\"preprogrammed\":" + std::string(disk->IsPreprogrammed() ? "true" : "false");
        out += ",\"version\":" + std::to_string(h.version);
        out += ",\"imageFlags\":" + std::to_string(h.imageFlags);
        out += ",\"checksumByte\":" + std::to_string(h.checksumByte);
        out += ",\"partNumber\":" + JsonString(h.partNumber);
        out += ",\"created\":" + JsonString(TimeText(h.created));
        out += ",\"geometry\":{\"cylinders\":" + std::to_string(h.geometry.cylinders) +
               ",\"heads\":" + std::to_string(h.geometry.heads) +
               ",\"sectorsPerTrack\":" + std::to_string(h.geometry.sectorsPerTrack) + "}";
        out += ",\"description\":" + JsonString(s.bootRecord.description);
        out += ",\"blockSize\":" + std::to_string(s.bootRecord.blockSize);
        out += ",\"partitions\":[";
        bool first = true;
        for (const auto& e : s.partitions.Entries()) {
            out += first ? "" : ",";
            first = false;
            out += "{\"startSector\":" + std::to_string(e.startSector) +
                   ",\"sectorCount\":" + std::to_string(e.sectorCount) + "}";
        }
        out += "],\"scrambleKey\":" + std::to_string(s.scrambleKey);
    }
    std::printf("%s}\n", out.c_str());
}

// Opens the disk on a medium; null when its sector 0 is not a valid image.
glo::SmartPtr_t<dsk::Disk_t> OpenDisk(const glo::SmartPtr_t<dsk::Media_t>& medium) {
    try {
        return glo::SmartPtr_t<dsk::Disk_t>(new dsk::Disk_t(medium, 8));
    } catch (const dsk::BadStream_t&) {
        return {};
    }
}

void Print(const dsk::Disk_t* disk, bool json) {
    if (json) {
        PrintJson(disk);
    } else {
        PrintText(disk);
    }
}

int InspectCard(const Args_t& args) {
    std::string driverName;
    std::string name;
    bool json = false;
    Args_t rest;
    std::string why;
    if (!TakeProgrammerAndJson(args, driverName, name, json, rest, why)) {
        return UsageError(kSelf, why);
    }
    if (!rest.empty()) {
        return UsageError(kSelf, "unexpected argument '" + rest[0] + "'");
    }
    try {
        const thr::Event_t never(true, false);
        const glo::SmartPtr_t<dsk::Media_t> medium(
            new app::UsbMedia_t(*MakeDriver(driverName), name, never, true));
        const glo::SmartPtr_t<dsk::Disk_t> disk = OpenDisk(medium);
        Print(disk.Get(), json);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli inspect: %s: %s\n", PrintableText(name).c_str(),
                     ProgrammerFailureText(e).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int RunInspect(const Args_t& args) {
    if (std::find(args.begin(), args.end(), "-p") != args.end() ||
        std::find(args.begin(), args.end(), "--programmer") != args.end()) {
        return InspectCard(args);
    }
    bool json = false;
    std::string path;
    for (const auto& a : args) {
        if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(kSelf, "unknown option '" + a + "'");
        } else if (path.empty()) {
            path = a;
        } else {
            return UsageError(kSelf, "too many arguments");
        }
    }
    if (path.empty()) {
        return UsageError(kSelf, "missing IMAGEFILE or -p PROGRAMMER");
    }
    try {
        glo::SmartPtr_t<dsk::Media_t> medium(new dsk::FileMedia_t(path, true));
        Print(OpenDisk(medium).Get(), json);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli inspect: %s: %s\n", path.c_str(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace cli
