// cardwright-cli id -p PROGRAMMER [--json]: the id bytes of the card in a programmer and the
// geometry it is made with.

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "thr/Event.h"
#include "usb/DataCardDevice.h"
#include "usb/Exception.h"
#include "usb/IdentifyCard.h"

namespace cli {

namespace {

const Command_t kSelf = {"id", "id -p PROGRAMMER [--json]", "", nullptr};

using Fields_t = std::vector<std::pair<const char*, unsigned>>;

Fields_t IdFields(const usb::CardId_t& id) {
    return {{"Maker", id.Maker},
            {"Device", id.Device},
            {"ChipCount", id.ChipCount},
            {"Present", id.Present}};
}

Fields_t GeometryFields(const usb::CardGeometry_t& g) {
    return {{"ChipShift", g.ChipShift},     {"BlockShift", g.BlockShift},
            {"PageShift", g.PageShift},     {"SpareSize", g.SpareSize},
            {"EraseCycles", g.EraseCycles}, {"AccessCycles", g.AccessCycles},
            {"ReadMode", g.ReadMode},       {"TableOffset", g.TableOffset},
            {"TableLength", g.TableLength}};
}

void PrintJson(const std::string& name, const Fields_t& fields, const std::string& error) {
    std::string out = "{\"Programmer\":" + JsonString(name);
    for (const auto& [key, value] : fields) {
        out += ",\"" + std::string(key) + "\":" + std::to_string(value);
    }
    if (!error.empty()) {
        out += ",\"error\":" + JsonString(error);
    }
    std::printf("%s}\n", out.c_str());
}

void PrintText(const std::string& name, const Fields_t& fields) {
    std::printf("Programmer: %s\n", name.c_str());
    for (const auto& [key, value] : fields) {
        const std::string k = key;
        const bool hex = k == "Maker" || k == "Device";
        std::printf(hex ? "%s: 0x%02X\n" : "%s: %u\n", key, value);
    }
}

}  // namespace

int RunId(const Args_t& args) {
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
    Fields_t fields;
    std::string error;
    try {
        const thr::Event_t never(true, false);
        usb::DataCardDevice_t device(*MakeDriver(driverName), never, name);
        const usb::CardId_t id = device.GetCardId();
        fields = IdFields(id);
        const auto card = usb::IdentifyCard(id);
        for (const auto& f : GeometryFields(card.Geometry)) {
            fields.push_back(f);
        }
    } catch (const std::exception& e) {
        error = ProgrammerFailureText(e);
    }
    if (json) {
        PrintJson(name, fields, error);
    } else if (error.empty()) {
        PrintText(name, fields);
    } else {
        std::fprintf(stderr, "cardwright-cli id: %s\n", error.c_str());
    }
    return error.empty() ? kExitOk : kExitFailed;
}

}  // namespace cli
