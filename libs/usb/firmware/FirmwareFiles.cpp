/*
 * Looks up firmware image files on disk and reads the firmware version out of a programmer's
 * description.
 */
#include "usb/firmware/FirmwareFiles.h"

#include <filesystem>
#include <system_error>

namespace usb::firmware {

namespace {

bool IsFile(const std::string& path) {
    std::error_code error;
    // The error_code form returns false instead of throwing when the path is missing or cannot be
    // examined.
    return std::filesystem::is_regular_file(path, error);
}

// Digits at text[at...]; false when there are none or too many.
bool ReadNumber(const std::string& text, std::size_t& at, unsigned& value) {
    const std::size_t first = at;
    value = 0;
    // At most six digits are taken, so value stays below one million and cannot overflow. A
    // seventh digit makes the check below fail.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 6) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    return at > first && (at == text.size() || text[at] < '0' || text[at] > '9');
}

}  // namespace

std::string FindFirmwareFile(const std::string& file, const std::vector<std::string>& folders,
                             bool workingFolder) {
    if (file.empty()) {
        return {};
    }
    if (file.find('/') != std::string::npos) {
        return (file[0] == '/' || workingFolder) && IsFile(file) ? file : std::string();
    }
    if (workingFolder && IsFile(file)) {
        return file;
    }
    for (const auto& folder : folders) {
        // An empty folder is skipped, since it would turn the name into a path from the root.
        if (!folder.empty() && IsFile(folder + "/" + file)) {
            return folder + "/" + file;
        }
    }
    return {};
}

std::string FolderList(const std::vector<std::string>& folders) {
    std::string text;
    for (const auto& folder : folders) {
        // Folders are joined with ", " between them; an empty list gives an empty text.
        text += (text.empty() ? "" : ", ") + folder;
    }
    return text;
}

std::string Version_t::Text() const {
    return std::to_string(Major) + "." + std::to_string(Minor);
}

glo::Optional_t<Version_t> FirmwareVersionOf(const std::string& description) {
    static const std::string kMark = "Software Version ";
    const auto found = description.find(kMark);
    if (found == std::string::npos) {
        return {};
    }
    std::size_t at = found + kMark.size();
    Version_t version;
    // Needs digits, then a '.', then digits; what follows the minor number is checked only for not
    // being a digit. "... Software Version 1.12 (beta)" gives 1.12, while "1" or "1." gives empty.
    if (!ReadNumber(description, at, version.Major) || at >= description.size() ||
        description[at] != '.') {
        return {};
    }
    ++at;
    if (!ReadNumber(description, at, version.Minor)) {
        return {};
    }
    return version;
}

}  // namespace usb::firmware
