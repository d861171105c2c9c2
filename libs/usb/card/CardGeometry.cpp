/*
 * Holds the built-in geometry rows, each keyed by a device code and either one maker code or any
 * maker. LookupGeometry matches a key exactly; FindGeometry tries the maker's own row first, then
 * the any-maker row.
 */
#include "usb/card/CardGeometry.h"

#include <vector>

namespace usb {

namespace {

// An int outside 0 to 255, so no maker byte can ever equal it.
constexpr int kAny = -1;

struct Row_t {
    std::uint8_t device;
    int maker;  // kAny or a maker code
    CardGeometry_t geometry;
};

// clang-format off
const std::vector<Row_t>& Table() {
    // Built once on first call. Each row's nine values fill CardGeometry_t in member order: the
    // first row gives 2097152-byte chips, 4096-byte blocks and 256-byte pages plus 8 spare bytes,
    // so 16 pages per block.
    static const std::vector<Row_t> table = {
        // device maker  chip block page spare erase access read  table area
        {0xEA, kAny, {21, 12,  8,  8, 2, 3, 1,  512,  512}},
        {0xE5, kAny, {22, 13,  9, 16, 2, 3, 1,  512,  512}},
        {0xE3, kAny, {22, 13,  9, 16, 2, 3, 1,  512,  512}},
        {0xE6, kAny, {23, 13,  9, 16, 2, 3, 1,  512,  512}},
        {0x73, kAny, {24, 14,  9, 16, 2, 3, 1,  512,  512}},
        {0x73, 0x20, {24, 14,  9, 16, 2, 3, 0,  512,  512}},
        {0x75, kAny, {25, 14,  9, 16, 2, 3, 1,  512,  512}},
        {0x75, 0x20, {25, 14,  9, 16, 2, 3, 0,  512,  512}},
        {0x76, kAny, {26, 14,  9, 16, 3, 4, 1,  512,  512}},
        {0x76, 0x20, {26, 14,  9, 16, 3, 4, 0,  512,  512}},
        {0x79, kAny, {27, 14,  9, 16, 3, 4, 1,  512,  512}},
        {0xF1, kAny, {27, 17, 11, 64, 2, 4, 0, 2048, 2048}},
        {0xDA, kAny, {28, 17, 11, 64, 3, 5, 0, 2048, 2048}},
        {0xDC, kAny, {29, 17, 11, 64, 3, 5, 0, 2048, 2048}},
        {0xD3, kAny, {30, 17, 11, 64, 3, 5, 0, 2048, 2048}},
    };
    return table;
}
// clang-format on

}  // namespace

glo::Optional_t<CardGeometry_t> LookupGeometry(const GeometryKey_t& key) {
    // An unset maker becomes kAny, so it matches only any-maker rows.
    const int maker = key.Maker.IsSet() ? key.Maker.Get() : kAny;
    for (const auto& row : Table()) {
        if (row.device == key.Device && row.maker == maker) {
            return row.geometry;
        }
    }
    return {};
}

glo::Optional_t<CardGeometry_t> FindGeometry(std::uint8_t maker, std::uint8_t device) {
    auto geometry = LookupGeometry({maker, device});
    if (!geometry.IsSet()) {
        geometry = LookupGeometry({{}, device});
    }
    return geometry;
}

}  // namespace usb
