#pragma once
// The message-box service, with the style flags and button codes the program uses.

#include <cstdint>
#include <string>

namespace tui {

// Style flags (combine with |).
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbButtonMask = 0xF;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbIconMask = 0xF0;
inline constexpr std::uint32_t kMbDefButton2 = 0x100;
inline constexpr std::uint32_t kMbDefButtonMask = 0xF00;
// The two styles of a run: OK with an exclamation icon (48), and Yes/No with an
// exclamation icon and No as the default (308).
inline constexpr std::uint32_t kMbWarning = kMbOk | kMbIconExclamation;
inline constexpr std::uint32_t kMbWarningYesNo = kMbYesNo | kMbIconExclamation | kMbDefButton2;

// Button codes.
inline constexpr std::int32_t kIdOk = 1;
inline constexpr std::int32_t kIdCancel = 2;
inline constexpr std::int32_t kIdYes = 6;
inline constexpr std::int32_t kIdNo = 7;

enum class MessageBoxMethod_t : std::uint32_t { Show = 0, ShowAndContinue = 1 };

class MessageBoxIntf_t {
public:
    virtual ~MessageBoxIntf_t() = default;
    // Shows the text with the style's buttons and icon; returns the button code.
    virtual std::int32_t Show(const std::string& text, std::uint32_t type,
                              std::uint32_t helpId) = 0;
    // Shows the text; the caller does not wait for the answer.
    virtual void ShowAndContinue(const std::string& text, std::uint32_t type,
                                 std::uint32_t helpId) = 0;
};

}  // namespace tui
