// cardwright-cli list: one line per programmer, its device name, a tab and its list text.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"
#include "Programmer.h"
#include "thr/Event.h"
#include "usb/DataCardDevice.h"
#include "usb/Driver.h"
#include "usb/ListText.h"
#include "usb/Programmers.h"

namespace cli {

namespace {

const Command_t kSelf = {"list", "list [--usb VID:PID]...", "", nullptr};

}  // namespace

int RunList(const Args_t& all) {
    Args_t args;
    std::string why;
    if (!TakeUsbOptions(all, args, why)) {
        return UsageError(kSelf, why);
    }
    if (!args.empty()) {
        return UsageError(kSelf, "list takes no arguments besides --usb");
    }
    try {
        const thr::Event_t never(true, false);
        const auto names = usb::ListProgrammers(never);
        std::vector<std::string> descriptions;
        for (const auto& name : names) {
            usb::DataCardDevice_t device(never, name);
            descriptions.push_back(device.GetDescription());
        }
        const auto texts = usb::MakeListTexts(descriptions);
        if (names.empty()) {
            std::fprintf(stderr, "No USB Data Card Programmers are available.\n");
        }
        // Where a backend knows the socket a programmer sits in, it stands beside the name.
        const auto driver = usb::GetDriver();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string location = driver->Location(names[i]);
            std::printf("%s\t%s%s\n", names[i].c_str(),
                        location.empty() ? "" : (location + "\t").c_str(),
                        PrintableText(texts[i]).c_str());
        }
        return kExitOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardwright-cli list: %s\n", ProgrammerFailureText(e).c_str());
        return kExitFailed;
    }
}

}  // namespace cli
