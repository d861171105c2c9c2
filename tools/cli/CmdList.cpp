// cardwright-cli list: one line per programmer, its device name, a tab and its list text;
// with --json, the programmers as an array in the result.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"
#include "Programmer.h"
#include "thr/Event.h"
#include "usb/DataCardDevice.h"
#include "usb/ListText.h"
#include "usb/Programmers.h"

namespace cli {

namespace {

constexpr char kNone[] = "No USB Data Card Programmers are available.";

int RunList(Output_t& out) {
    try {
        const thr::Event_t never(true, false);
        const auto names = usb::ListProgrammers(never);
        std::vector<std::string> descriptions;
        for (const auto& name : names) {
            usb::DataCardDevice_t device(never, name);
            descriptions.push_back(device.GetDescription());
        }
        const auto texts = usb::MakeListTexts(descriptions);
        Json_t programmers = Json_t::array();
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            programmers.push_back({{"number", usb::ProgrammerNumber(names[i]).Get()},
                                   {"deviceName", names[i]},
                                   {"listText", texts[i]},
                                   {"description", descriptions[i]},
                                   {"inUse", nullptr}});
            text += (text.empty() ? "" : "\n") + names[i] + "\t" + PrintableText(texts[i]);
        }
        if (names.empty() && !out.Json()) {
            std::fprintf(stderr, "%s\n", kNone);
        }
        return out.Finish(Outcome_t::Ok, out.Json() ? std::string() : text,
                          {{"programmers", programmers}});
    } catch (const std::exception& e) {
        return out.Finish(Outcome_t::Failed, ProgrammerFailureText(e));
    }
}

}  // namespace

Command_t AddList(CLI::App& parent) {
    CLI::App* app =
        parent.add_subcommand("list", "List the programmers: device name, a tab, list text.");
    return {app, [](Output_t& out) { return RunList(out); }};
}

}  // namespace cli
