/*
 * Reads programmer list files into programmers' pairs and firmware rules. Each line loses its
 * comment and outer blanks and is then parsed as a load line or as a vendor:product pair; a bad
 * line raises an exception naming origin and line. Files are merged in order: pairs keep the place
 * where they were first met and are never repeated, while a later rule for the same pair replaces
 * the earlier one in its place. Extra pairs from one string go through the same line parser, and
 * only their pairs are kept.
 */
#include "usb/device/UsbIds.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace usb {

namespace {

bool ParseHex16(const std::string& text, std::uint16_t& value) {
    // At most four digits, so the value always fits 16 bits; a "0x" prefix fails because 'x' is
    // not a digit. For example "4b4" gives 0x04b4.
    if (text.empty() || text.size() > 4) {
        return false;
    }
    unsigned v = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * 16 + digit;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

std::string Trim(const std::string& s) {
    // Carriage returns count as blanks, so files with CRLF endings parse the same.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

void AddUnique(std::vector<UsbId_t>& ids, const std::vector<UsbId_t>& more) {
    for (const auto& id : more) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
}

void AddRule(std::vector<FirmwareRule_t>& rules, FirmwareRule_t rule) {
    // A replaced rule keeps its position; only a rule for a new pair is appended.
    for (auto& known : rules) {
        if (known.Id == rule.Id) {
            known = std::move(rule);
            return;
        }
    }
    rules.push_back(std::move(rule));
}

void Add(ProgrammerConfig_t& config, ProgrammerConfig_t more) {
    AddUnique(config.Ids, more.Ids);
    for (auto& rule : more.Rules) {
        AddRule(config.Rules, std::move(rule));
    }
}

// "load VID:PID FILE" without the keyword; false when it is not that.
bool ParseLoadLine(const std::string& rest, FirmwareRule_t& rule) {
    const std::string trimmed = Trim(rest);
    // rest still begins with the blank after "load". After trimming, the first blank splits the
    // pair from the file name, which keeps any inner blanks: " 04b4:8613 programmer.ihx" gives Id
    // 04b4:8613 and File "programmer.ihx".
    const auto blank = trimmed.find_first_of(" \t");
    if (blank == std::string::npos || !ParseUsbId(trimmed.substr(0, blank), rule.Id)) {
        return false;
    }
    rule.File = Trim(trimmed.substr(blank));
    return !rule.File.empty();
}

}  // namespace

bool ParseUsbId(const std::string& text, UsbId_t& id) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    // Parsed into a copy, so id is left untouched when either half fails. A second colon lands in
    // the product half and fails there.
    UsbId_t parsed;
    if (!ParseHex16(text.substr(0, colon), parsed.Vendor) ||
        !ParseHex16(text.substr(colon + 1), parsed.Product)) {
        return false;
    }
    id = parsed;
    return true;
}

std::string UsbIdText(const UsbId_t& id) {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned{id.Vendor}, unsigned{id.Product});
    return text;
}

ProgrammerConfig_t ParseProgrammerConfig(const std::string& text, const std::string& origin) {
    ProgrammerConfig_t config;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so errors name the file's real line.
        ++number;
        const std::string content = Trim(line.substr(0, line.find('#')));
        if (content.empty()) {
            continue;
        }
        const std::string where = origin + ":" + std::to_string(number);
        // The keyword must be followed by a blank, so a line such as "loader" is parsed as a pair
        // and reported as one.
        if (content.rfind("load", 0) == 0 && content.size() > 4 &&
            (content[4] == ' ' || content[4] == '\t')) {
            FirmwareRule_t rule;
            if (!ParseLoadLine(content.substr(4), rule)) {
                throw glo::Exception_t(GLO_HERE, where + ": '" + content +
                                                     "' is not a load line such as 'load "
                                                     "04b4:8613 programmer.ihx'");
            }
            rule.Origin = where;
            AddRule(config.Rules, std::move(rule));
            continue;
        }
        UsbId_t id;
        if (!ParseUsbId(content, id)) {
            throw glo::Exception_t(
                GLO_HERE,
                where + ": '" + content + "' is not a vendor:product pair such as 04b4:8613");
        }
        AddUnique(config.Ids, {id});
    }
    return config;
}

std::vector<UsbId_t> ParseProgrammerList(const std::string& text, const std::string& origin) {
    return ParseProgrammerConfig(text, origin).Ids;
}

ProgrammerConfig_t ReadProgrammerConfig(const std::vector<std::string>& files,
                                        const std::string& extraIds,
                                        const std::string& extraOrigin) {
    ProgrammerConfig_t config;
    for (const auto& path : files) {
        std::string text;
        if (bin::ReadConfigFile(path, text)) {
            Add(config, ParseProgrammerConfig(text, path));
        }
    }
    std::string list = extraIds;
    // Commas and spaces become line breaks so that each extra pair stands on its own line. A load
    // line cannot be given this way, because its words are split apart.
    std::replace(list.begin(), list.end(), ',', '\n');
    std::replace(list.begin(), list.end(), ' ', '\n');
    AddUnique(config.Ids, ParseProgrammerList(list, extraOrigin));
    return config;
}

const FirmwareRule_t* RuleFor(const std::vector<FirmwareRule_t>& rules, const UsbId_t& id) {
    // Rules built by AddRule hold one rule per pair, so the first match there is the only one.
    for (const auto& rule : rules) {
        if (rule.Id == id) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace usb
