/*
 * Builds a card's JSON object from its id and geometry, with the derived sizes nested under
 * "geometry". The keys keep their insertion order because ordered_json is used.
 */
#include "app/CardJson.h"

namespace app {

nlohmann::ordered_json CardJson(const usb::CardId_t& id, const usb::CardGeometry_t& g,
                                const std::optional<std::uint64_t>& capacity,
                                const std::optional<std::vector<std::uint32_t>>& badBlocks) {
    using Json_t = nlohmann::ordered_json;
    // cardSize is the one geometry value that also needs the id, for its chip count.
    const Json_t geometry = {
        {"pageSize", g.DataSize()},           {"spareSize", g.SpareSize},
        {"blockSize", g.BlockSize()},         {"chipSize", g.ChipSize()},
        {"blocksPerChip", g.BlocksPerChip()}, {"cardSize", g.CardSize(id.ChipCount)},
        {"chipShift", g.ChipShift},           {"blockShift", g.BlockShift},
        {"pageShift", g.PageShift},           {"eraseCycles", g.EraseCycles},
        {"accessCycles", g.AccessCycles},     {"readMode", g.ReadMode},
        {"tableOffset", g.TableOffset},       {"tableLength", g.TableLength}};
    // An empty optional becomes a JSON null rather than a missing key, so every card object
    // carries the same keys.
    return {{"maker", id.Maker},
            {"device", id.Device},
            {"chipCount", id.ChipCount},
            {"present", id.Present},
            {"geometry", geometry},
            {"capacity", capacity ? Json_t(*capacity) : Json_t()},
            {"badBlocks", badBlocks ? Json_t(*badBlocks) : Json_t()}};
}

}  // namespace app
