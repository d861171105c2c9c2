/*
 * Builds the run's texts for the operator: phase lines, rounded percentages with an optional
 * remaining time, and failure messages. When an exception carries no message, the failure text
 * falls back to its kind and where it was raised.
 */
#include "app/RunTexts.h"

#include "glo/Exception.h"
#include "glo/FormatText.h"
#include "win/StringTable.h"
#include "win/Text.h"

namespace app {

const char* RunPhaseText(usb::Phase_t phase) {
    switch (phase) {
        case usb::Phase_t::Initializing:
            return "Initializing...";
        case usb::Phase_t::BuildingUpdate:
            return "Building update...";
        case usb::Phase_t::ErasingCard:
            return "Erasing card...";
        case usb::Phase_t::TransferringData:
            return "Transferring data...";
        case usb::Phase_t::VerifyingCard:
            return "Verifying card...";
        default:
            break;
    }
    // Every phase not listed above gets null: no middle line for it.
    return nullptr;
}

std::int32_t RoundPercent(double percent) noexcept {
    // Half away from zero: 49.5 gives 50, -49.5 gives -50, 49.4 gives 49.
    return percent >= 0 ? static_cast<std::int32_t>(percent + 0.5)
                        : static_cast<std::int32_t>(percent - 0.5);
}

std::string PercentageText(std::int32_t rounded, const glo::TimeSpan_t& remaining) {
    const std::string digits = std::to_string(rounded);
    // Only a positive percentage shows a remaining time, so 0% reads without one.
    if (rounded > 0) {
        // Function-local static: loaded once on first use and kept for the rest of the process.
        static const std::string withTime =
            win::LoadText(win::kTextPercentCompleteRemaining, GLO_HERE);
        return glo::FormatText(withTime, {digits, win::RemainingTimeText(remaining)}, GLO_HERE);
    }
    static const std::string plain = win::LoadText(win::kTextPercentComplete, GLO_HERE);
    return glo::FormatText(plain, {digits}, GLO_HERE);
}

std::string CorruptedText(const std::exception& e, const std::string& path) {
    // For example, what() "bad checksum" and path "u.bin" give "bad checksum." then a line break,
    // then "u.bin appears to be corrupted.".
    return std::string(e.what()) + ".\n" + path + kCorrupted;
}

std::string NoDeviceText(const std::string& why) {
    // With an empty reason kNoDevice stands alone, so no blank line is left at the end.
    return why.empty() ? std::string(kNoDevice) : std::string(kNoDevice) + "\n\n" + why;
}

std::string ReasonText(const std::exception& e) {
    // Looks at the first character of what() to tell whether a message was given.
    if (*e.what() != '\0') {
        return e.what();
    }
    // Only glo::OutOfRange_t is told apart; every other type gets the generic wording.
    std::string text = dynamic_cast<const glo::OutOfRange_t*>(&e) != nullptr
                           ? "a value is out of range"
                           : "no reason was given";
    // The place is known only for glo::Exception_t and types derived from it, appended as "
    // (f.cpp:12)".
    if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        text += " (" + std::string(g->SourceFile()) + ":" + std::to_string(g->SourceLine()) + ")";
    }
    return text;
}

std::string UnexpectedFailureText(const std::string& what, const std::string& file, int line) {
    std::string text = "unexpected failure";
    if (!what.empty()) {
        text += ": " + what;
    }
    // An empty file stands for an unknown place, and the line number is then ignored.
    if (!file.empty()) {
        text += " (" + file + ":" + std::to_string(line) + ")";
    }
    return text;
}

std::string UnexpectedFailureText(const std::exception& e) {
    // glo exceptions add where they were raised; any other exception gives only its what().
    if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        return UnexpectedFailureText(e.what(), g->SourceFile(), g->SourceLine());
    }
    return UnexpectedFailureText(e.what(), {}, 0);
}

}  // namespace app
