#include "usb/sim/InitialTable.h"

#include "usb/sim/CardFile.h"

namespace usb::sim {

// The page codec fills this in: it serialises the table record, encodes the pages of the
// table area with their spare areas and programs them with CardFile_t::ProgramPages.
bool WriteInitialTable(CardFile_t& /*card*/, const std::vector<std::uint32_t>& /*badBlocks*/) {
    return false;
}

}  // namespace usb::sim
