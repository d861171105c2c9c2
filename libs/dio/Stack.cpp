/*
 * Implements the encodings declared with the class on top of Push and Pop, which append to and cut
 * from the end of the byte vector; a pop beyond the bytes held raises BadStackException_t with the
 * requested size.
 */
#include "dio/Stack.h"

#include <cstring>

#include "dio/BadStackException.h"
#include "dio/Exception.h"

namespace dio {

void Stack_t::Push(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
}

void Stack_t::Pop(void* target, std::size_t n) {
    if (n > bytes_.size()) {
        throw BadStackException_t(GLO_HERE, n, bytes_);
    }
    // Copies the top n bytes in their stored order, then shrinks the vector past them.
    const std::size_t from = bytes_.size() - n;
    if (n > 0) {
        std::memcpy(target, bytes_.data() + from, n);
    }
    bytes_.resize(from);
}

void Stack_t::PushString(const std::string& text) {
    // A string holding a zero would not survive the trip; it ends at its first zero.
    const std::size_t len = std::strlen(text.c_str());
    // The terminator goes in first, then the characters from last to first, so "ab" is stored as
    // 0, 'b', 'a' and pops back as 'a', 'b', 0.
    bytes_.push_back(0);
    for (std::size_t i = len; i-- > 0;) {
        bytes_.push_back(static_cast<std::uint8_t>(text[i]));
    }
}

std::string Stack_t::PopString() {
    std::string text;
    for (;;) {
        // A stack with no zero left ends in BadStackException_t once its bytes run out.
        const auto c = PopValue<std::uint8_t>();
        if (c == 0) {
            return text;
        }
        text.push_back(static_cast<char>(c));
    }
}

void Stack_t::PushOptional(const glo::Optional_t<std::uint32_t>& value) {
    if (value.IsSet()) {
        PushValue<std::uint32_t>(*value);
    }
    PushValue<std::uint8_t>(value.IsSet() ? 1 : 0);
}

glo::Optional_t<std::uint32_t> Stack_t::PopOptional() {
    const auto present = PopValue<std::uint8_t>();
    // Any presence byte other than 0 or 1 raises dio::Exception_t before a value is read.
    if (present > 1) {
        throw Exception_t(GLO_HERE);
    }
    if (present == 0) {
        return {};
    }
    return PopValue<std::uint32_t>();
}

void Stack_t::PushVector(const std::vector<std::uint32_t>& values) {
    for (std::size_t i = values.size(); i-- > 0;) {
        PushValue<std::uint32_t>(values[i]);
    }
    PushValue<std::uint32_t>(static_cast<std::uint32_t>(values.size()));
}

std::vector<std::uint32_t> Stack_t::PopVector() {
    const auto count = PopValue<std::uint32_t>();
    // Never trust the count before checking it against what is left.
    if (static_cast<std::uint64_t>(count) * 4 > bytes_.size()) {
        throw BadStackException_t(GLO_HERE, static_cast<std::uint64_t>(count) * 4, bytes_);
    }
    std::vector<std::uint32_t> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        values.push_back(PopValue<std::uint32_t>());
    }
    return values;
}

}  // namespace dio
