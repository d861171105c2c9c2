#include "app/VupBuildFacts.h"

#include "glo/Exception.h"

namespace app::vup {

static_assert(sizeof kMakerLegalName - 1 == 32, "the legal name is 32 characters");

const std::array<std::uint8_t, kIdentifierSize>& BuildIdentifier() noexcept {
    // "CWUPD" and the product version 2.2.0.0, one byte per part.
    static constexpr std::array<std::uint8_t, kIdentifierSize> kId = {'C', 'W', 'U', 'P', 'D',
                                                                      2,   2,   0,   0};
    return kId;
}

const std::string& CopyrightText() {
    static const std::string text = [] {
        // __DATE__ is "Mmm dd yyyy": the year is its last four characters.
        const std::string date = __DATE__;
        std::string s =
            "Copyright (c) " + date.substr(date.size() - 4) + " by " + kMakerLegalName + ".";
        GLO_ASSERT(s.size() == kCopyrightSize);
        return s;
    }();
    return text;
}

}  // namespace app::vup
