/*
 * Builds BackendOptions_t from environment variables, falling back to XDG and home-relative
 * defaults. It then merges the options' own ids and load rules over what the programmer lists say.
 */
#include "usb/device/BackendOptions.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "win/TempFolder.h"

namespace usb {

namespace {

// A variable's value; empty when it is unset.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty string read the same.
    return value ? value : "";
}

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string DataHome() {
    const std::string data = Variable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored; with HOME also unset, the result is ./.local/share.
    if (!data.empty() && data[0] == '/') {
        return data;
    }
    const std::string home = Variable("HOME");
    return (home.empty() ? std::string(".") : home) + "/.local/share";
}

}  // namespace

std::string SystemProgrammerList() {
    const std::string list = Variable(kSystemProgrammerListVariable);
    return !list.empty() && list[0] == '/' ? list : std::string(kSystemProgrammerList);
}

std::string UserProgrammerList() {
    const std::string config = Variable("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') {
        return config + "/cardwright/programmers.conf";
    }
    return Variable("HOME") + "/.config/cardwright/programmers.conf";
}

BackendOptions_t OptionsFromEnvironment() {
    BackendOptions_t options;
    options.Backend = Variable("CARDWRIGHT_USB_DRIVER");
    options.BenchFolder = Variable("CARDWRIGHT_BENCH");
    if (options.BenchFolder.empty()) {
        options.BenchFolder = DataHome() + "/cardwright/bench";
    }
    options.ProgrammerLists = {SystemProgrammerList(), UserProgrammerList()};
    options.ExtraIds = Variable(kUsbIdsVariable);
    // Only the exact value 1 turns whole-packet reads off; 0, true or unset leave them on.
    options.WholePacketReads = Variable(kExactReadsVariable) != "1";
    if (const std::string folder = Variable("CARDWRIGHT_FIRMWARE_DIR"); !folder.empty()) {
        options.FirmwareFolders.push_back(folder);
    }
    // Searched in order, so $CARDWRIGHT_FIRMWARE_DIR comes before the user's folder, and that
    // comes before the system's.
    options.FirmwareFolders.push_back(DataHome() + "/cardwright/firmware");
    options.FirmwareFolders.emplace_back("/usr/share/cardwright/firmware");
    try {
        // A failure leaves LockFolder empty, and the options are still returned.
        options.LockFolder = win::GetTempFolder() + "cardwright-firmware";
    } catch (const std::exception&) {
        // No private folder: a firmware load says so when it needs its lock.
    }
    return options;
}

ProgrammerConfig_t ConfiguredProgrammers(const BackendOptions_t& options) {
    ProgrammerConfig_t config =
        ReadProgrammerConfig(options.ProgrammerLists, options.ExtraIds, kUsbIdsVariable);
    for (const auto& id : options.UsbIds) {
        // Ids already present are not added twice.
        if (std::find(config.Ids.begin(), config.Ids.end(), id) == config.Ids.end()) {
            config.Ids.push_back(id);
        }
    }
    for (const auto& rule : options.FirmwareRules) {
        // A rule replaces every earlier rule with its Id and goes to the end, so of two options
        // rules with the same Id only the later survives.
        config.Rules.erase(std::remove_if(config.Rules.begin(), config.Rules.end(),
                                          [&](const auto& r) { return r.Id == rule.Id; }),
                           config.Rules.end());
        config.Rules.push_back(rule);
    }
    return config;
}

}  // namespace usb
