#pragma once
// The texts the progress watcher writes into the run's progress dialog.

#include <cstdint>
#include <string>

#include "glo/TimeSpan.h"
#include "usb/Phase.h"

namespace app {

// The dialog's caption while a run is going and once it has finished.
inline constexpr char kCaptionRunning[] = "Making Card...";
inline constexpr char kCaptionFinished[] = "Transfer Complete";
// The middle line once the card is made.
inline constexpr char kCardProgrammed[] = "The card was successully programmed.";

// The middle line for a phase of the run; null for the phases without one (Finished,
// and the phases a card-making run never enters).
const char* RunPhaseText(usb::Phase_t phase);

// A percentage rounded half away from zero, as the progress bar shows it.
std::int32_t RoundPercent(double percent) noexcept;

// "n% complete" for n <= 0, else "n% complete, <remaining time> remaining". The two
// numbered texts are loaded once, on first use.
std::string PercentageText(std::int32_t rounded, const glo::TimeSpan_t& remaining);

}  // namespace app
