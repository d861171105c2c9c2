#include "usb/card/DataCardBadTable.h"

namespace usb {

DataCardBadTable_t::DataCardBadTable_t(const char* file, int line)
    : CardCorrupted_t(file, line, "The bad block table lists block 0") {}

}  // namespace usb
