#pragma once
// The text a card header page (page 0) begins with. A page 0 that starts with it is accepted
// even when its spare area does not match this tool's format. This is a product setting:
// it must equal the start of the header pages the card preparer writes.

#include <cstddef>
#include <string_view>

namespace usb {

inline constexpr std::string_view HeaderSignature = "CARDWRIGHT-HEADER/";

static_assert(HeaderSignature.size() == 18 && HeaderSignature.back() == '/',
              "the header signature is 18 characters ending in a slash");

}  // namespace usb
