// cardwright-cli list: one line per programmer, its device name, a tab, its port path and a
// tab where the backend has one, and its list text, then one line per board that waits for
// firmware; with --json, both as arrays in the result. Listing loads the configured firmware into
// waiting boards first (the backend does it as it enumerates).

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "ProgrammerOption.h"
#include "usb/device/ProgrammerList.h"

namespace cli {

namespace {

constexpr char kNone[] = "No USB Data Card Programmers are available.";

// "usb:1-4<tab>needs firmware FILE[<tab>why]" or "usb:1-4<tab>no firmware configured for
// 04b4:8613".
std::string WaitingLine(const usb::WaitingBoard_t& board) {
    if (board.Firmware.empty()) {
        return board.Port + "\tno firmware configured for " + board.Ids;
    }
    return board.Port + "\tneeds firmware " + PrintableText(board.Firmware) +
           (board.Detail.empty() ? "" : "\t" + PrintableText(board.Detail));
}

int RunList(Output_t& out, const std::string& driverName) {
    try {
        const auto driver = MakeDriver(driverName);
        const auto programmers = ListedProgrammers(*driver);
        const auto texts = usb::ListTextsOf(programmers);
        Json_t listed = Json_t::array();
        std::string text;
        for (std::size_t i = 0; i < programmers.size(); ++i) {
            const auto& p = programmers[i];
            const bool inUse = p.State == usb::ProgrammerInfo_t::State_t::InUse;
            listed.push_back({{"number", usb::ProgrammerNumber(p.DeviceName).Get()},
                              {"deviceName", p.DeviceName},
                              {"location", p.Location.empty() ? Json_t() : Json_t(p.Location)},
                              {"port", p.Port.empty() ? Json_t() : Json_t(p.Port)},
                              {"listText", texts[i]},
                              {"description", p.Description},
                              {"inUse", inUse}});
            // Where a backend knows the socket a programmer sits in, its port path (which -p
            // takes) stands beside the name.
            std::string line = p.DeviceName + "\t" + (p.Port.empty() ? "" : p.Port + "\t") +
                               PrintableText(texts[i]);
            if (inUse) {
                line += p.HolderPid > 0 ? "\tin use by process " + std::to_string(p.HolderPid)
                                        : "\tin use by another process";
            }
            text += (text.empty() ? "" : "\n") + line;
        }
        Json_t waiting = Json_t::array();
        for (const auto& board : driver->WaitingBoards()) {
            waiting.push_back(
                {{"port", board.Port},
                 {"ids", board.Ids},
                 {"firmware", board.Firmware.empty() ? Json_t() : Json_t(board.Firmware)},
                 {"detail", board.Detail}});
            text += (text.empty() ? "" : "\n") + WaitingLine(board);
        }
        if (programmers.empty() && !out.Json()) {
            std::fprintf(stderr, "%s\n", kNone);
        }
        return out.Finish(Result_t::Ok, out.Json() ? std::string() : text,
                          {{"programmers", listed}, {"waitingBoards", waiting}});
    } catch (const std::exception& e) {
        return out.Finish(Result_t::Failed, ProgrammerFailureText(e));
    }
}

}  // namespace

Command_t AddList(CLI::App& parent) {
    auto driver = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand(
        "list",
        "List the programmers: device name, a tab, [USB port path (usb:1-4.2, which -p takes), a "
        "tab,] list text (and who uses it).");
    AddDriverOption(*app, *driver);
    return {app, [driver](Output_t& out) { return RunList(out, *driver); }};
}

}  // namespace cli
