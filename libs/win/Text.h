#pragma once
// Loading numbered texts from the resource module and the remaining-time text.

#include <cstdint>
#include <string>

#include "glo/Here.h"
#include "glo/TimeSpan.h"

namespace win {

// The text with that number. A number the string table lacks raises win::Error_t
// (resource name not found) with the caller's file and line.
std::string LoadText(std::uint32_t id, const char* file, int line);

// "%0 hour(s), %1 minute(s)", "%0 minute(s)" or "%0 second(s)" for the whole seconds of
// `span` (minutes round up); each of the three texts is loaded once per process.
std::string RemainingTimeText(const glo::TimeSpan_t& span);

}  // namespace win
