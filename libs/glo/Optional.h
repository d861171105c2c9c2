/*
 * Wraps std::optional so that every read through Get, * or -> first checks that a value is present
 * and throws Assert_t when it is not; construction from T is implicit, so a T can be passed or
 * returned where an Optional_t is expected.
 */
#pragma once
// Empty or one value. Reading an empty one fails an assertion (glo::Assert_t).

#include <optional>
#include <utility>

#include "glo/Exception.h"

namespace glo {

template <typename T>
class Optional_t {
public:
    Optional_t() = default;
    Optional_t(const T& value) : value_(value) {}  // NOLINT: implicit by design
    Optional_t(T&& value) : value_(std::move(value)) {}  // NOLINT

    bool IsSet() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return IsSet(); }

    const T& Get() const {
        // GLO_HERE names this header as the raise site, not the code that read the empty value.
        Assert(value_.has_value(), GLO_HERE);
        return *value_;
    }
    T& Get() {
        Assert(value_.has_value(), GLO_HERE);
        return *value_;
    }
    const T& operator*() const { return Get(); }
    T& operator*() { return Get(); }
    const T* operator->() const { return &Get(); }
    T* operator->() { return &Get(); }

    void Set(T value) { value_ = std::move(value); }
    void Reset() noexcept { value_.reset(); }

    // Compares the held optionals: two empty ones are equal, and an empty one never equals a set
    // one.
    friend bool operator==(const Optional_t&, const Optional_t&) = default;

private:
    std::optional<T> value_;
};

}  // namespace glo
