/*
 * Loads numbered texts from the resource module, treating a missing or empty text as an error, and
 * picks one of three remaining-time texts by the largest nonzero unit.
 */
#include "win/Text.h"

#include "glo/FormatText.h"
#include "win/Error.h"
#include "win/ResourceModule.h"
#include "win/StringTable.h"

namespace win {

std::string LoadText(std::uint32_t id, const char* file, int line) {
    const char* text = GetResourceModule().FindText(id);
    if (text == nullptr || *text == '\0') {
        throw Error_t(file, line, kErrorResourceNameNotFound);
    }
    return text;
}

std::string RemainingTimeText(const glo::TimeSpan_t& span) {
    // Each text is loaded on the first call; if a load throws, that static stays uninitialized and
    // the next call tries again.
    static const std::string hoursMinutes = LoadText(kTextHoursMinutes, GLO_HERE);
    static const std::string minutes = LoadText(kTextMinutes, GLO_HERE);
    static const std::string seconds = LoadText(kTextSeconds, GLO_HERE);

    const glo::RemainingTime_t t = glo::SplitRemainingTime(span.WholeSeconds());
    // When there are hours, only hours and minutes are shown and the seconds are dropped.
    if (t.hours > 0) {
        return glo::FormatText(hoursMinutes, {std::to_string(t.hours), std::to_string(t.minutes)},
                               GLO_HERE);
    }
    if (t.minutes > 0) {
        return glo::FormatText(minutes, {std::to_string(t.minutes)}, GLO_HERE);
    }
    return glo::FormatText(seconds, {std::to_string(t.seconds)}, GLO_HERE);
}

}  // namespace win
