#pragma once
// The address of an object served on the UI thread: (kind, instance). Compared word by
// word, the kind first.

#include <compare>
#include <cstdint>

#include "dio/Stack.h"

namespace dio {

struct ObjectId {
    std::uint32_t kind = 0;
    std::uint32_t instance = 1;

    friend constexpr auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

// The kinds the program serves.
inline constexpr ObjectId kMessageBoxId{1, 1};
inline constexpr ObjectId kFatalDialogId{2, 1};
inline constexpr ObjectId kProgressDlgId{3, 1};

// Pushes the first word, then the second.
inline void PushObjectId(Stack_t& stack, const ObjectId& id) {
    stack.PushValue<std::uint32_t>(id.kind);
    stack.PushValue<std::uint32_t>(id.instance);
}

// Pops the second word, then the first.
inline ObjectId PopObjectId(Stack_t& stack) {
    ObjectId id;
    id.instance = stack.PopValue<std::uint32_t>();
    id.kind = stack.PopValue<std::uint32_t>();
    return id;
}

}  // namespace dio
