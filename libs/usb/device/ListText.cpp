/*
 * Turns programmer descriptions into the texts shown in a list: each description is cut before its
 * version part, and texts that come out equal are numbered in list order so each entry can be told
 * apart.
 */
#include "usb/device/ListText.h"

namespace usb {

std::string ListTextOf(const std::string& description) {
    const auto at = description.find(" Software Version");
    // For example "Prog Software Version 1.0" gives "Prog"; the blank before the mark is cut with
    // it.
    return at == std::string::npos ? description : description.substr(0, at);
}

std::vector<std::string> MakeListTexts(const std::vector<std::string>& descriptions) {
    std::vector<std::string> texts;
    texts.reserve(descriptions.size());
    for (const auto& d : descriptions) {
        texts.push_back(ListTextOf(d));
    }
    // With texts "X", "X", "Y", the pass at 0 renames the second to "X #2" and then the first to
    // "X #1". Renamed texts no longer equal the plain one, so later passes leave them alone.
    for (std::size_t p = 0; p < texts.size(); ++p) {
        const std::string text = texts[p];
        unsigned seen = 1;
        for (std::size_t q = p + 1; q < texts.size(); ++q) {
            if (texts[q] == text) {
                texts[q] = text + " #" + std::to_string(++seen);
            }
        }
        if (seen >= 2) {
            texts[p] = text + " #1";
        }
    }
    return texts;
}

}  // namespace usb
