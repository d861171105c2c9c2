#pragma once
// Writing a bad block table onto a freshly made card, as whoever prepares cards does.

#include <cstdint>
#include <vector>

namespace usb::sim {

class CardFile_t;

// Writes a table listing badBlocks into the table area of block 0 of a blank card. Returns
// false when this build cannot encode card pages yet; the card then holds no table.
bool WriteInitialTable(CardFile_t& card, const std::vector<std::uint32_t>& badBlocks);

// The same into the table area of another (erased) block, as a backup copy. Raises
// glo::Exception_t for more than 160 blocks or a block number above 65535, which a table
// cannot hold.
bool WriteInitialTable(CardFile_t& card, const std::vector<std::uint32_t>& badBlocks,
                       std::uint32_t block);

}  // namespace usb::sim
