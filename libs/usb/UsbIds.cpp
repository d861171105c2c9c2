/*
 * Gathers the programmer vendor:product pairs from the system list, the user list and the
 * environment variable, in that order. ParseProgrammerList turns text into pairs line by line
 * through ParseUsbId and ParseHex16. AddUnique merges each source so that the first occurrence of
 * a pair keeps its place.
 */
#include "usb/UsbIds.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "bin/ConfigFile.h"
#include "glo/Exception.h"

namespace usb {

namespace {

bool ParseHex16(const std::string& text, std::uint16_t& value) {
    // At most four digits keeps v within 0xFFFF, so the cast loses nothing: "ffff" gives 65535. An
    // empty side, as in ":8613", fails here.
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

// A list file that is missing adds nothing; one that is not a regular file of a sane size,
// or cannot be read, raises glo::Exception_t naming it.
void AddListFile(std::vector<UsbId_t>& ids, const std::string& path) {
    std::string text;
    if (bin::ReadConfigFile(path, text)) {
        AddUnique(ids, ParseProgrammerList(text, path));
    }
}

}  // namespace

bool ParseUsbId(const std::string& text, UsbId_t& id) {
    // Only the first colon splits the text. In "04b4:86:13" the right side "86:13" has five
    // characters and is refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    // The pair is parsed into a local, so id is left untouched when either half fails.
    UsbId_t parsed;
    if (!ParseHex16(text.substr(0, colon), parsed.Vendor) ||
        !ParseHex16(text.substr(colon + 1), parsed.Product)) {
        return false;
    }
    id = parsed;
    return true;
}

std::vector<UsbId_t> ParseProgrammerList(const std::string& text, const std::string& origin) {
    std::vector<UsbId_t> ids;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) {
        // Every line is counted, including blank and comment lines, so the number in the error
        // message matches the line in the file.
        ++number;
        // A '#' anywhere cuts off the rest of the line. Without one, find returns npos and the
        // whole line is kept.
        const std::string content = Trim(line.substr(0, line.find('#')));
        if (content.empty()) {
            continue;
        }
        UsbId_t id;
        if (!ParseUsbId(content, id)) {
            throw glo::Exception_t(GLO_HERE,
                                   origin + ":" + std::to_string(number) + ": '" + content +
                                       "' is not a vendor:product pair such as 04b4:8613");
        }
        AddUnique(ids, {id});
    }
    return ids;
}

std::string UserProgrammerList() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used. An empty or relative value falls back to HOME.
    if (config && *config == '/') {
        return std::string(config) + "/cardwright/programmers.conf";
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/cardwright/programmers.conf";
}

std::vector<UsbId_t> ConfiguredProgrammerIds() {
    std::vector<UsbId_t> ids;
    AddListFile(ids, kSystemProgrammerList);
    AddListFile(ids, UserProgrammerList());
    if (const char* extra = std::getenv(kUsbIdsVariable)) {
        std::string list = extra;
        std::replace(list.begin(), list.end(), ',', '\n');
        std::replace(list.begin(), list.end(), ' ', '\n');
        AddUnique(ids, ParseProgrammerList(list, kUsbIdsVariable));
    }
    return ids;
}

}  // namespace usb
