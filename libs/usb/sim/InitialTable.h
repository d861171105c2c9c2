#pragma once
// Writing a bad block table onto a freshly made card, as whoever prepares cards does.

#include <cstdint>
#include <vector>

namespace usb::sim {

class CardFile_t;

// Writes a table listing badBlocks into the table area of block 0 of a blank card. Returns
// false when this build cannot encode card pages yet; the card then holds no table.
bool WriteInitialTable(CardFile_t& card, const std::vector<std::uint32_t>& badBlocks);

}  // namespace usb::sim
