#pragma once
// The programmer reported that erasing a block failed: the NAND's status after the erase
// said so. Real NAND does this for factory bad blocks and for blocks worn out in use.

#include <cstdint>

#include "usb/Exception.h"

namespace usb {

class EraseFailed_t : public CardCorrupted_t {
public:
    EraseFailed_t(const char* file, int line, std::uint32_t chip, std::uint32_t ordinal);
};

}  // namespace usb
