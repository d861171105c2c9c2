#pragma once
// The texts of a card-making run: what the progress watcher writes into the run's
// progress dialog and the messages the run shows the operator.

#include <cstdint>
#include <exception>
#include <string>

#include "glo/TimeSpan.h"
#include "usb/card/Phase.h"

namespace app {

// The dialog's caption while a run is going and once it has finished.
inline constexpr char kCaptionRunning[] = "Making Card...";
inline constexpr char kCaptionFinished[] = "Transfer Complete";
// The run's messages for the operator, shared by every front end that reports a card
// failure.
inline constexpr char kAskPreprogrammed[] =
    "You are about to erase map data that was\npre-programmed by Velmor.\n\nDo you wish to "
    "continue?";
inline constexpr char kAskReallyErase[] =
    "CAUTION: The pre-programmed map data\nwill be PERMANENTLY lost.\n\nAre you sure you want "
    "to do this?";
inline constexpr char kDemoCard[] =
    "A demo card is in the programmer.\nPlease insert a different card and try again.";
inline constexpr char kNoSpace[] =
    "The data card does not have sufficient space for the data.\nPlease insert another card "
    "and try again.";
inline constexpr char kNotVerified[] =
    "The data on the card could not be verified.\nThe card may be defective.";
inline constexpr char kCannotOpen[] = "Unable to open the data file: ";
inline constexpr char kCorrupted[] = " appears to be corrupted.";
inline constexpr char kNoCard[] =
    "There is no data card in the programmer.\nPlease insert a card and try again.";
inline constexpr char kUnknownCard[] =
    "An unrecognized data card is in the programmer.\nPlease insert a different card and try "
    "again.\n\n";
inline constexpr char kNoDevice[] =
    "The USB device could not be found.\nPlease connect the device and try again.";
// kNoDevice, then, after a blank line, why the programmer asked for was not found when the
// driver told (a port path with nothing there); kNoDevice alone otherwise.
std::string NoDeviceText(const std::string& why);
inline constexpr char kDeviceProblem[] = "There is a problem with the USB device.\n\n";
inline constexpr char kUnreadable[] = "The card cannot be read.\nPlease try re-writing it.";
inline constexpr char kUnknownError[] = "Unknown error.";
// A card's work that a cancel ended, and a card its operator left as it was.
inline constexpr char kJobCancelled[] = "The operation was cancelled.";
inline constexpr char kCardNotChanged[] = "The card was not changed.";

// "<what>.\n<path> appears to be corrupted.": an update file that fails its check.
std::string CorruptedText(const std::exception& e, const std::string& path);

// The middle line once the card is made.
inline constexpr char kCardProgrammed[] = "The card was successully programmed.";

// What a failure says, for a text that follows it with a colon: the exception's message, or,
// for one raised without a message, what kind of failure it is ("a value is out of range",
// else "no reason was given") and, when known, where it was raised: never empty.
std::string ReasonText(const std::exception& e);

// How a terminal front end names a failure nobody expected: "unexpected failure", what the
// exception says, and where it was raised when it knows.
std::string UnexpectedFailureText(const std::exception& e);
// The same from what was raised and where (an empty file: not known).
std::string UnexpectedFailureText(const std::string& what, const std::string& file, int line);

// The middle line for a phase of the run; null for the phases without one (Finished,
// and the phases a card-making run never enters).
const char* RunPhaseText(usb::Phase_t phase);

// A percentage rounded half away from zero, as the progress bar shows it.
std::int32_t RoundPercent(double percent) noexcept;

// "n% complete" for n <= 0, else "n% complete, <remaining time> remaining". The two
// numbered texts are loaded once, on first use.
std::string PercentageText(std::int32_t rounded, const glo::TimeSpan_t& remaining);

}  // namespace app
