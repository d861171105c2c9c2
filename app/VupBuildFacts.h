#pragma once
// The fixed contents of the leading block that repackaging writes: settings of the build.
// Every output of one build carries the same bytes; only the year follows the build date.

#include <array>
#include <cstdint>
#include <string>

#include "app/VupFormat.h"

namespace app::vup {

// The maker's legal name in the copyright text (exactly 32 characters).
inline constexpr char kMakerLegalName[] = "Velmor Card Systems Incorporated";

// Payload of the type-3 record at offset 38.
const std::array<std::uint8_t, kIdentifierSize>& BuildIdentifier() noexcept;

// The 55-byte ASCII copyright text of the type-5 record at offset 51:
// "Copyright (c) " + build year + " by " + legal name + ".".
const std::string& CopyrightText();

}  // namespace app::vup
