// cardwright-cli list: one line per programmer, its device name, a tab and its list text; a
// programmer another process is using gets a further tab and "in use by process N" (or "in
// use by another process" when its process is not known). Listing opens no programmer.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"
#include "Programmer.h"
#include "usb/Programmers.h"

namespace cli {

namespace {

const Command_t kSelf = {"list", "list [--driver NAME] [--usb VID:PID]...", "", nullptr};

}  // namespace

int RunList(const Args_t& args) {
    std::string driverName;
    Args_t rest;
    std::string why;
    if (!TakeDriverOption(args, driverName, rest, why)) {
        return UsageError(kSelf, why);
    }
    if (!rest.empty()) {
        return UsageError(kSelf, "list takes no arguments but --driver NAME");
    }
    try {
        const auto driver = MakeDriver(driverName);
        const auto programmers = ListedProgrammers(*driver);
        const auto texts = usb::ListTextsOf(programmers);
        if (programmers.empty()) {
            std::fprintf(stderr, "No USB Data Card Programmers are available.\n");
        }
        for (std::size_t i = 0; i < programmers.size(); ++i) {
            const auto& p = programmers[i];
            // Where a backend knows the socket a programmer sits in, it stands beside the name.
            std::string line = p.DeviceName + "\t" + (p.Location.empty() ? "" : p.Location + "\t") +
                               PrintableText(texts[i]);
            if (p.State == usb::ProgrammerInfo_t::State_t::InUse) {
                line += p.HolderPid > 0 ? "\tin use by process " + std::to_string(p.HolderPid)
                                        : "\tin use by another process";
            }
            std::printf("%s\n", line.c_str());
        }
        return kExitOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli list: %s\n", ProgrammerFailureText(e).c_str());
        return kExitFailed;
    }
}

}  // namespace cli
