#pragma once

namespace glo {

// A base that forbids copying and assignment of the derived class.
class NonCopyable_t {
protected:
    NonCopyable_t() = default;
    ~NonCopyable_t() = default;

public:
    NonCopyable_t(const NonCopyable_t&) = delete;
    NonCopyable_t& operator=(const NonCopyable_t&) = delete;
};

}  // namespace glo
