#pragma once
// Block 0 holds a bad block table that cannot be trusted and no sound copy of it exists:
// the card must not be erased or written until its table is rebuilt ("rebuild-table").

#include "usb/Exception.h"

namespace usb {

class BbtDamaged_t : public CardCorrupted_t {
public:
    BbtDamaged_t(const char* file, int line);
};

}  // namespace usb
