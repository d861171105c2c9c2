/*
 * Converts unsigned integers and date-times to and from element text. The unnamed helpers do the
 * reading: Trim strips surrounding whitespace, ParseUnsigned reads a bounded decimal, and Digits
 * and Expect step a shared position through the fixed dateTime layout, moving it only when they
 * succeed. Every reading failure goes through Bad, which raises xml::Exception_t quoting the
 * original, untrimmed text. Reading a dateTime resolves its zone to a UTC offset and yields a
 * 32-bit time.
 */
#include "xml/Converters.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "xml/Exception.h"

namespace xml {
namespace {

// The text is narrowed into the message; noreturn lets callers skip a return after the call.
[[noreturn]] void Bad(const char* kind, const String_t& text) {
    throw Exception_t(GLO_HERE, std::string("Invalid ") + kind + " value: '" + Narrow(text) + "'");
}

// Whitespace around a value is allowed, as the schema types collapse it.
String_t Trim(const String_t& s) {
    // Only space, tab, CR and LF count as whitespace, and an all-whitespace string trims to empty.
    const auto ws = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && ws(s[b])) {
        ++b;
    }
    while (e > b && ws(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

std::uint64_t ParseUnsigned(const String_t& raw, std::uint64_t max, const char* kind) {
    const String_t text = Trim(raw);
    // One leading plus is allowed, while a minus is not a digit and fails in the loop; an empty
    // text or a lone "+" fails here.
    std::size_t i = (!text.empty() && text[0] == u'+') ? 1 : 0;
    if (i == text.size()) {
        Bad(kind, raw);
    }
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            Bad(kind, raw);
        }
        v = v * 10 + static_cast<std::uint64_t>(text[i] - u'0');
        // Checked after every digit, so v never exceeds max before the next multiply, and with max
        // at most 2^32-1, v*10+9 stays well inside 64 bits. Example: "65536" for unsignedShort
        // reaches 65536 > 65535 on its last digit and fails.
        if (v > max) {
            Bad(kind, raw);
        }
    }
    return v;
}

// Reads exactly `width` digits at `pos`.
bool Digits(const String_t& t, std::size_t& pos, std::size_t width, int& out) {
    // On failure pos is left unchanged, so the && chain in FromText stops without consuming
    // anything.
    if (pos + width > t.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const char16_t c = t[pos + k];
        if (c < u'0' || c > u'9') {
            return false;
        }
        v = v * 10 + (c - u'0');
    }
    pos += width;
    out = v;
    return true;
}

bool Expect(const String_t& t, std::size_t& pos, char16_t c) {
    if (pos < t.size() && t[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

String_t unsignedShortConverter_t::ToText(Value_t v) {
    return Widen(std::to_string(v));
}

unsignedShortConverter_t::Value_t unsignedShortConverter_t::FromText(const String_t& text) {
    return static_cast<Value_t>(
        ParseUnsigned(text, std::numeric_limits<Value_t>::max(), "unsignedShort"));
}

String_t unsignedIntConverter_t::ToText(Value_t v) {
    return Widen(std::to_string(v));
}

unsignedIntConverter_t::Value_t unsignedIntConverter_t::FromText(const String_t& text) {
    return static_cast<Value_t>(
        ParseUnsigned(text, std::numeric_limits<Value_t>::max(), "unsignedInt"));
}

String_t dateTimeConverter_t::ToText(Value_t v) {
    // An offset of 0 gives the calendar fields in UTC, which matches the trailing Z.
    const glo::CalendarTime_t c = v.ToCalendar(0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return Widen(buf);
}

namespace {

// The local zone's offset from UTC at the moment s (clamped to the 32-bit time).
std::int64_t LocalOffsetAt(std::int64_t s) {
    // Clamping to the 32-bit range before construction gives the offset lookup a valid time even
    // for far-out fields.
    const auto c = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int64_t>(glo::Time_t(c).LocalOffset());
}

}  // namespace

dateTimeConverter_t::Value_t dateTimeConverter_t::FromText(const String_t& raw) {
    const String_t t = Trim(raw);
    std::size_t p = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each step runs only if the one before it succeeded, so on success p sits just after the
    // seconds.
    const bool fields = Digits(t, p, 4, year) && Expect(t, p, u'-') && Digits(t, p, 2, month) &&
                        Expect(t, p, u'-') && Digits(t, p, 2, day) && Expect(t, p, u'T') &&
                        Digits(t, p, 2, hour) && Expect(t, p, u':') && Digits(t, p, 2, minute) &&
                        Expect(t, p, u':') && Digits(t, p, 2, second);
    // Only coarse ranges are checked here: hour 24 and second 60 pass, and the day is not checked
    // against the month.
    if (!fields || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
        second > 60) {
        Bad("dateTime", raw);
    }
    // A dot needs at least one digit after it; the loop consumes any further digits and the
    // fraction is dropped.
    if (Expect(t, p, u'.')) {
        int digit = 0;
        if (!Digits(t, p, 1, digit)) {
            Bad("dateTime", raw);
        }
        while (Digits(t, p, 1, digit)) {
        }
    }
    bool local = false;
    std::int64_t offset = 0;
    // Z keeps offset 0 and local false.
    if (Expect(t, p, u'Z')) {
    } else if (p < t.size() && (t[p] == u'+' || t[p] == u'-')) {
        const int sign = t[p] == u'-' ? -1 : 1;
        ++p;
        int oh = 0, om = 0;
        if (!Digits(t, p, 2, oh) || !Expect(t, p, u':') || !Digits(t, p, 2, om) || oh > 14 ||
            om > 59) {
            Bad("dateTime", raw);
        }
        // Example: "-05:30" gives -1*(5*3600+30*60) = -19800, and since the result is asUtc -
        // offset, it lands 19800 seconds after the written fields.
        offset = sign * (oh * 3600 + om * 60);
    } else {
        local = true;
    }
    // Anything left after the zone, such as a second offset, fails.
    if (p != t.size()) {
        Bad("dateTime", raw);
    }
    try {
        // The fields as if they were UTC, then moved by the zone's offset.
        const std::int64_t asUtc = glo::Time_t(year, month, day, hour, minute, second).Seconds();
        if (local) {
            // The lookup runs twice. The first pass guesses the offset at the fields read as UTC,
            // and the second looks it up again at the moment that guess gives, so a wall time near
            // a zone change uses the offset in force at the resulting moment.
            offset = LocalOffsetAt(asUtc);
            offset = LocalOffsetAt(asUtc - offset);
        }
        const std::int64_t s = asUtc - offset;
        // The result must fit the signed 32-bit seconds that Time_t is built from.
        if (s < std::numeric_limits<std::int32_t>::min() ||
            s > std::numeric_limits<std::int32_t>::max()) {
            Bad("dateTime", raw);
        }
        return glo::Time_t(static_cast<std::int32_t>(s));
    } catch (const glo::OutOfRange_t&) {
        Bad("dateTime", raw);
    }
}

}  // namespace xml
