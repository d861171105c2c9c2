#pragma once
// The six values a catch site hands to the fatal-error path, and how each kind of
// exception becomes them.

#include <cstdint>
#include <exception>
#include <string>

#include "glo/Exception.h"
#include "glo/Optional.h"

namespace win {
class StructuredException_t;
}

namespace err {

struct FatalValues_t {
    std::string file;
    std::uint16_t line = 0;  // the low 16 bits of the source line
    std::string message;
    std::string subId;
    glo::Optional_t<std::uint32_t> programAddress;
    glo::StackTrace_t stackTrace;

    friend bool operator==(const FatalValues_t&, const FatalValues_t&) = default;
};

// The exception's own location, what(), sub-identifier and stack trace; no address.
FatalValues_t FatalValuesOf(const glo::Exception_t& e);
// The catch site's location, what(), sub-identifier, program address and stack trace.
FatalValues_t FatalValuesOf(const char* file, int line, const win::StructuredException_t& e);
// The catch site's location and what(); nothing else.
FatalValues_t FatalValuesOf(const char* file, int line, const std::exception& e);
// The catch site's location and a message; nothing else.
FatalValues_t FatalValuesOf(const char* file, int line, const std::string& message);

}  // namespace err
