#pragma once
// A bad block table record with the right magic that cannot be trusted: "BBT is corrupted".

#include "usb/Exception.h"

namespace usb {

class BbtCorrupted_t : public CardCorrupted_t {
public:
    BbtCorrupted_t(const char* file, int line);
};

}  // namespace usb
