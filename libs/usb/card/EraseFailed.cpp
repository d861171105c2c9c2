#include "usb/card/EraseFailed.h"

#include <string>

namespace usb {

EraseFailed_t::EraseFailed_t(const char* file, int line, std::uint32_t chip, std::uint32_t ordinal)
    : CardCorrupted_t(file, line,
                      "The programmer reported a failed erase (chip " + std::to_string(chip) +
                          ", block " + std::to_string(ordinal) + " of the request)") {}

}  // namespace usb
