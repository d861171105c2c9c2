/*
 * Builds the exception for a block 0 table that no sound copy can replace; its message says
 * nothing was written and the table must be rebuilt first.
 */
#include "usb/card/BbtDamaged.h"

namespace usb {

BbtDamaged_t::BbtDamaged_t(const char* file, int line)
    : CardCorrupted_t(file, line,
                      "The bad block table is damaged: block 0 holds a table that cannot be "
                      "trusted and no sound copy of it was found. Nothing was written. "
                      "Rebuild the table (cardwright-cli rebuild-table) before erasing or "
                      "writing the card.") {}

}  // namespace usb
