// cardwright-cli load-firmware -p usb:PORT FILE: loads a firmware image into the board at a
// USB port path by hand and waits for it to come back as a programmer.

#include <exception>
#include <memory>
#include <string>

#include "Command.h"
#include "ProgrammerOption.h"

namespace cli {

namespace {

struct LoadOptions_t {
    std::string driver;
    std::string port;
    std::string file;
};

int RunLoadFirmware(Output_t& out, const LoadOptions_t& a) {
    try {
        DriverFor(a.driver, "libusb")->LoadFirmware(a.port, a.file);
        return out.Finish(Result_t::Ok,
                          out.Json() ? std::string()
                                     : "Loaded " + PrintableText(a.file) + " into the board at " +
                                           PrintableText(a.port) + "; it is now a programmer.",
                          {{"port", a.port}, {"firmware", a.file}});
    } catch (const std::exception& e) {
        return out.Finish(Result_t::Failed, ProgrammerFailureText(e));
    }
}

}  // namespace

Command_t AddLoadFirmware(CLI::App& parent) {
    auto options = std::make_shared<LoadOptions_t>();
    CLI::App* app = parent.add_subcommand(
        "load-firmware",
        "Load a firmware image (Intel HEX) into the board at a USB port path and wait for it to "
        "come back as a programmer.");
    app->add_option("-p,--port", options->port,
                    "The board's port path, as list shows it (usb:BUS-PORT[.PORT...])")
        ->option_text("usb:PORT")
        ->required();
    app->add_option("FILE", options->file, "The firmware image (Intel HEX)")->required();
    AddDriverOption(*app, options->driver);
    return {app, [options](Output_t& out) { return RunLoadFirmware(out, *options); }};
}

}  // namespace cli
