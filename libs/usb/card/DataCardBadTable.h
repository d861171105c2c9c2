#pragma once
// A bad block table that lists block 0, which holds the table itself: the card cannot be
// used as it is. "The bad block table lists block 0".

#include "usb/Exception.h"

namespace usb {

class DataCardBadTable_t : public CardCorrupted_t {
public:
    DataCardBadTable_t(const char* file, int line);
};

}  // namespace usb
