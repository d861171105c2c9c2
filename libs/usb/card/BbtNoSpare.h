#pragma once
// Block 0 cannot be erased safely: none of blocks 1 to 40, where a copy of the bad block
// table must be parked meanwhile, is a good block. "No good block among blocks 1 to 40 can
// hold a copy of the bad block table".

#include "usb/Exception.h"

namespace usb {

class BbtNoSpare_t : public CardCorrupted_t {
public:
    BbtNoSpare_t(const char* file, int line);
};

}  // namespace usb
