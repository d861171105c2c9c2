#pragma once
// The byte stack one cross-thread call travels on. Its end is the top. Encodings:
// - a fixed-size value is pushed little-endian, so its last byte is on top;
// - a string is pushed as its characters and a terminating zero in reverse order, the
//   first character on top;
// - an optional 32-bit value is the value (only when present), then a presence byte;
// - a vector of 32-bit values is its elements from the last to the first, then the count.
// Values are popped in the reverse order of their pushes. Popping more than the stack
// holds raises dio::BadStackException_t.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "glo/Optional.h"

namespace thr {
class Event_t;
}

namespace dio {

class Stack_t {
public:
    Stack_t() = default;

    void Push(const void* bytes, std::size_t n);
    void Pop(void* target, std::size_t n);

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
    void PushValue(T value) {
        std::uint8_t b[sizeof(T)];
        auto u = static_cast<std::make_unsigned_t<Underlying<T>>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            b[i] = static_cast<std::uint8_t>(u >> (8 * i));
        }
        Push(b, sizeof b);
    }

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T> T PopValue() {
        std::uint8_t b[sizeof(T)];
        Pop(b, sizeof b);
        std::make_unsigned_t<Underlying<T>> u = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            u = static_cast<decltype(u)>((u << 8) | b[i]);
        }
        return static_cast<T>(u);
    }

    void PushString(const std::string& text);
    std::string PopString();

    void PushOptional(const glo::Optional_t<std::uint32_t>& value);
    glo::Optional_t<std::uint32_t> PopOptional();

    void PushVector(const std::vector<std::uint32_t>& values);
    std::vector<std::uint32_t> PopVector();

    bool IsEmpty() const noexcept { return bytes_.empty(); }
    std::size_t Size() const noexcept { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

    // The caller expects neither results nor echoes.
    bool OneWay() const noexcept { return oneWay_; }
    void SetOneWay(bool oneWay) noexcept { oneWay_ = oneWay; }

    // The event that completes the call, filled in where the call is served; a one-way
    // method sets it itself before it starts its work.
    thr::Event_t* Completion() const noexcept { return completion_; }
    void SetCompletion(thr::Event_t* completion) noexcept { completion_ = completion; }

private:
    template <typename T>
    using Underlying = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                                   std::type_identity<T>>::type;

    std::vector<std::uint8_t> bytes_;
    bool oneWay_ = false;
    thr::Event_t* completion_ = nullptr;
};

}  // namespace dio
