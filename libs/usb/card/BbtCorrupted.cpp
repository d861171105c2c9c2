/*
 * Gives BbtCorrupted_t its fixed message on top of CardCorrupted_t.
 */
#include "usb/card/BbtCorrupted.h"

namespace usb {

BbtCorrupted_t::BbtCorrupted_t(const char* file, int line)
    : CardCorrupted_t(file, line, "BBT is corrupted") {}

}  // namespace usb
