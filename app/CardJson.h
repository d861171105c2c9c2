#pragma once
// The one JSON form of a card, shared by everything that reports a card (the terminal's id
// and info, the several-programmer make's result and the job record):
//   {"maker","device","chipCount","present",
//    "geometry":{"pageSize","spareSize","blockSize","chipSize","blocksPerChip","cardSize",
//                "chipShift","blockShift","pageShift","eraseCycles","accessCycles","readMode",
//                "tableOffset","tableLength"},
//    "capacity","badBlocks"}
// capacity (usable bytes) and badBlocks (the bad block table's blocks) are null where the
// card's table was not read.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "usb/card/CardGeometry.h"

namespace app {

// The version of the JSON forms the programs write (the terminal's results and the job
// record); 2 brought the one form of a card, 3 the programmers' USB port paths.
inline constexpr int kJsonVersion = 3;

nlohmann::ordered_json CardJson(
    const usb::CardId_t& id, const usb::CardGeometry_t& geometry,
    const std::optional<std::uint64_t>& capacity = std::nullopt,
    const std::optional<std::vector<std::uint32_t>>& badBlocks = std::nullopt);

}  // namespace app
