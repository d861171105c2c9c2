/*
 * Gives BbtNoSpare_t its message: no good block among 1 to 40 can hold the parked copy.
 */
#include "usb/card/BbtNoSpare.h"

namespace usb {

BbtNoSpare_t::BbtNoSpare_t(const char* file, int line)
    : CardCorrupted_t(file, line,
                      "No good block among blocks 1 to 40 can hold a copy of the bad block table") {
}

}  // namespace usb
