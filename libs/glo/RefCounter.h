#pragma once
// Intrusive, non-atomic shared ownership: a class derives from RefCounter_t and is held
// through SmartPtr_t. Objects so held belong to one thread at a time.

#include <cstddef>

#include "glo/NonCopyable.h"

namespace glo {

class RefCounter_t : private NonCopyable_t {
public:
    std::size_t RefCount() const noexcept { return refs_; }

protected:
    RefCounter_t() = default;
    virtual ~RefCounter_t() = default;

private:
    template <typename T>
    friend class SmartPtr_t;
    void AddRef() noexcept { ++refs_; }
    void Release() noexcept {
        if (--refs_ == 0) {
            delete this;
        }
    }
    std::size_t refs_ = 0;
};

}  // namespace glo
