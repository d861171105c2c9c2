#pragma once
// The numbers of the program's texts. The texts themselves are in StringTable.cpp; load
// them with win::LoadText (win/Text.h).

#include <cstdint>

namespace win {

inline constexpr std::uint32_t kTextAboutMenu = 101;             // "&About ..." menu entry
inline constexpr std::uint32_t kTextHoursMinutes = 4002;         // %0 hours, %1 minutes
inline constexpr std::uint32_t kTextMinutes = 4003;              // %0 minutes
inline constexpr std::uint32_t kTextSeconds = 4004;              // %0 seconds
inline constexpr std::uint32_t kTextReporterStartFailed = 5602;  // %0 product name
inline constexpr std::uint32_t kTextSupportRelease = 5606;       // release builds
inline constexpr std::uint32_t kTextErrorInformation = 5608;     // "Error Information:"
inline constexpr std::uint32_t kTextSupportBeta = 5611;          // %0 beta e-mail address
inline constexpr std::uint32_t kTextOk = 5885;                   // the finished dialog's button
inline constexpr std::uint32_t kTextInitializing = 5887;
inline constexpr std::uint32_t kTextPercentComplete = 5888;           // %0 percent
inline constexpr std::uint32_t kTextPercentCompleteRemaining = 5889;  // %0 percent, %1 time

// The text with that number in the program's string table; nullptr when there is none.
const char* FindStringTableText(std::uint32_t id) noexcept;

}  // namespace win
