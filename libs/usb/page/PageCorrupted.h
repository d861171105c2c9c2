#pragma once
// A page that cannot be repaired, or that carries another page's number:
// "Data card is corrupted at page 0x1F".

#include <cstdint>

#include "usb/Exception.h"

namespace usb {

class PageCorrupted_t : public CardCorrupted_t {
public:
    PageCorrupted_t(const char* file, int line, std::uint32_t page);
    std::uint32_t Page() const noexcept { return page_; }

private:
    std::uint32_t page_;
};

}  // namespace usb
