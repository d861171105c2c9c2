// cardwright-cli id -p PROGRAMMER: the id bytes of the card in a programmer and the
// geometry it is made with.

#include <cstdio>
#include <exception>
#include <string>

#include "Command.h"
#include "ProgrammerOption.h"
#include "app/CardJson.h"
#include "thr/Event.h"
#include "usb/Exception.h"
#include "usb/card/IdentifyCard.h"
#include "usb/device/DataCardDevice.h"

namespace cli {

namespace {

// Parsed values for the id subcommand; CLI11 writes into these fields at parse time, and RunId
// reads them later.
struct IdOptions_t {
    std::string driver;
    std::string device;
};

// Builds the text-mode report: a "Programmer:" line, then one line per field. Maker and device are
// shown in hex and other fields in decimal, so maker 1 becomes "maker: 0x01" and a field of 1
// becomes "...: 1". Each field other than "card" is read as unsigned.
std::string IdText(const std::string& device, const Json_t& fields) {
    std::string text = "Programmer: " + device;
    for (const auto& [key, value] : fields.items()) {
        if (key == "card") {
            continue;  // the same facts, in the card's one form
        }
        char line[64];
        const unsigned v = value.get<unsigned>();
        std::snprintf(line, sizeof line,
                      key == "maker" || key == "device" ? "\n%s: 0x%02X" : "\n%s: %u", key.c_str(),
                      v);
        text += line;
    }
    return text;
}

int RunId(Output_t& out, const IdOptions_t& a) {
    out.SetProgrammer(a.device);
    try {
        // Only built here to be passed to the device; nothing in this command sets it.
        const thr::Event_t never(true, false);
        usb::DataCardDevice_t device(*MakeDriver(a.driver), never, a.device);
        const usb::CardId_t id = device.GetCardId();
        const auto card = usb::IdentifyCard(id);
        const Json_t fields = IdFields(app::CardJson(id, card.Geometry));
        // In JSON mode the text is empty and only the fields carry the result.
        return out.Finish(Result_t::Ok, out.Json() ? std::string() : IdText(a.device, fields),
                          fields);
    } catch (const std::exception& e) {
        return out.Finish(Result_t::Failed, ProgrammerFailureText(e));
    }
}

}  // namespace

Command_t AddId(CLI::App& parent) {
    // Held in a shared_ptr so the run lambda keeps the options alive after AddId returns.
    auto options = std::make_shared<IdOptions_t>();
    CLI::App* app = parent.add_subcommand("id", "Identify the card in a programmer.");
    AddProgrammerOption(*app, options->device)->required();
    AddDriverOption(*app, options->driver);
    return {app, [options](Output_t& out) { return RunId(out, *options); }};
}

}  // namespace cli
