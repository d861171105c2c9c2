#pragma once
// How each simple value appears as element text: ToText writes, FromText reads. A text a
// converter cannot read raises xml::Exception_t.

#include <cstdint>

#include "glo/Time.h"
#include "xml/String.h"

namespace xml {

struct stringConverter_t {
    using Value_t = String_t;
    static String_t ToText(const Value_t& v) { return v; }
    static Value_t FromText(const String_t& text) { return text; }
};

struct unsignedShortConverter_t {
    using Value_t = std::uint16_t;
    static String_t ToText(Value_t v);
    static Value_t FromText(const String_t& text);
};

struct unsignedIntConverter_t {
    using Value_t = std::uint32_t;
    static String_t ToText(Value_t v);
    static Value_t FromText(const String_t& text);
};

// Written as UTC "yyyy-mm-ddThh:mm:ssZ". Read with "Z", with an offset "+hh:mm" or
// "-hh:mm", or without a zone (the local time zone's offset applies); fractional seconds
// are accepted and dropped.
struct dateTimeConverter_t {
    using Value_t = glo::Time_t;
    static String_t ToText(Value_t v);
    static Value_t FromText(const String_t& text);
    // An element without content reads as the current time.
    static Value_t WithoutContent() { return glo::Time_t::Now(); }
};

}  // namespace xml
