/*
 * Holds a RefCounter_t-derived object through its intrusive count: each new holder adds a
 * reference, each holder that goes away releases one, and the last release deletes the object.
 * Copies and upcasts acquire, moves hand over the pointer without touching the count, and
 * assignment takes its argument by value.
 */
#pragma once
// Shared ownership of a RefCounter_t-derived object; dereferencing an empty pointer
// fails an assertion.

#include <utility>

#include "glo/Exception.h"
#include "glo/RefCounter.h"

namespace glo {

template <typename T>
class SmartPtr_t {
public:
    SmartPtr_t() noexcept = default;
    explicit SmartPtr_t(T* p) noexcept : p_(p) { Acquire(); }
    SmartPtr_t(const SmartPtr_t& o) noexcept : p_(o.p_) { Acquire(); }
    SmartPtr_t(SmartPtr_t&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U>
    SmartPtr_t(const SmartPtr_t<U>& o) noexcept : p_(o.Get()) {  // NOLINT: upcast
        Acquire();
    }
    ~SmartPtr_t() { Drop(); }

    // The by-value argument already holds its own reference, so self-assignment keeps the object
    // alive; the old object is released when o is destroyed.
    SmartPtr_t& operator=(SmartPtr_t o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    T* Get() const noexcept { return p_; }
    T& operator*() const {
        Assert(p_ != nullptr, GLO_HERE);
        return *p_;
    }
    T* operator->() const {
        Assert(p_ != nullptr, GLO_HERE);
        return p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void Reset() noexcept {
        // Releases before clearing; clearing first would lose the object without a release.
        Drop();
        p_ = nullptr;
    }

private:
    void Acquire() noexcept {
        if (p_) {
            // The cast to the base reaches AddRef, which RefCounter_t opens only to SmartPtr_t.
            static_cast<RefCounter_t*>(p_)->AddRef();
        }
    }
    void Drop() noexcept {
        if (p_) {
            static_cast<RefCounter_t*>(p_)->Release();
        }
    }
    T* p_ = nullptr;
};

template <typename T, typename... Args>
SmartPtr_t<T> MakeSmart(Args&&... args) {
    // The new object starts with a count of 1, held by the returned pointer.
    return SmartPtr_t<T>(new T(std::forward<Args>(args)...));
}

}  // namespace glo
