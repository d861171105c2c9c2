// The program's string table: every numbered text it shows. Placeholders are "%0" to "%9"
// (filled by glo::FormatText), "%%" is a percent sign.

#include "win/StringTable.h"

#include <algorithm>
#include <iterator>

#include "win/AppMetaDataConfig.h"

namespace win {
namespace {

// The texts are string literals, so the pointers FindStringTableText returns stay valid for the
// whole run.
struct Entry_t {
    std::uint32_t id;
    const char* text;
};

// Sorted by number.
constexpr Entry_t kTable[] = {
    {kTextAboutMenu, "&About " CW_CFG_PRODUCT_NAME "..."},
    {kTextHoursMinutes, "%0 hour(s), %1 minute(s)"},
    {kTextMinutes, "%0 minute(s)"},
    {kTextSeconds, "%0 second(s)"},
    {kTextReporterStartFailed,
     "%0 cannot start the error reporting application.  Please reinstall %0."},
    {kTextSupportRelease,
     "There is a problem with this VELMOR application.\n\nPlease press the button below to "
     "copy the log file to the clipboard, then\npaste it into an e-mail. Send the e-mail to "
     "VELMOR Technical Support at\n" CW_CFG_SUPPORT_EMAIL " or call " CW_CFG_SUPPORT_PHONE1
     " or " CW_CFG_SUPPORT_PHONE2 ":\n\nYour help will be greatly appreciated."},
    {kTextErrorInformation, "Error Information:"},
    {kTextSupportBeta,
     "There is a problem with this VELMOR application.\n\nPlease press the button below to "
     "copy the log file to the clipboard, then paste it into an e-mail. Send it to VELMOR's "
     "beta testing team at %0.  Please provide as much detail as possible about how the "
     "problem can be reproduced.\n\nYour help will be greatly appreciated."},
    {kTextOk, "OK"},
    {kTextInitializing, "Initializing..."},
    {kTextPercentComplete, "%0%% complete"},
    {kTextPercentCompleteRemaining, "%0%% complete, %1 remaining"},
};

// The check runs at compile time, so an entry added out of order fails the build instead of
// breaking the binary search below. A repeated number still passes, and lookup would then return
// its first entry.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const Entry_t& a, const Entry_t& b) { return a.id < b.id; }));

}  // namespace

const char* FindStringTableText(std::uint32_t id) noexcept {
    // lower_bound returns the first entry whose number is not below `id`. For 4003 that is
    // kTextMinutes. For 4005 it is kTextReporterStartFailed (5602).
    const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                                     [](const Entry_t& e, std::uint32_t v) { return e.id < v; });
    // The equality test rejects the next larger entry found for an absent number such as 4005. The
    // end test covers numbers above 5889.
    return (it != std::end(kTable) && it->id == id) ? it->text : nullptr;
}

}  // namespace win
