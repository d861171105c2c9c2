#pragma once
// The instruction-set forms of the page codec's kernels (the syndrome, the chunk parity,
// the CRC, the one-pass page words). Each kernel lists its forms in one table, from the
// plain form up, each with the processor features it needs; when the program starts, each
// kernel takes the last form of its table that this processor runs. Tests and benchmarks
// can hold every kernel to the forms of a lower level, to check and measure the forms
// other processors run.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace usb::page_forms {

// Processor features a form needs.
enum Feature : std::uint32_t {
    kPopcnt = 1U << 0,        // POPCNT
    kClmul = 1U << 1,         // PCLMULQDQ with SSSE3 and SSE4.1
    kAvx2 = 1U << 2,          // AVX2
    kVclmul = 1U << 3,        // VPCLMULQDQ
    kAvx512 = 1U << 4,        // AVX-512 F, VL and BW
    kAvx512Popcnt = 1U << 5,  // AVX-512 VPOPCNTDQ
};

// The features of this processor.
std::uint32_t Detected();
// The features the kernels may use: Detected() within the level LimitTo() set.
std::uint32_t Allowed();

// The levels LimitTo() knows, each with the features it allows.
struct Level_t {
    std::string_view Name;
    std::uint32_t Features;
};
inline constexpr std::array<Level_t, 3> kLevels = {{
    {"portable", 0},
    {"avx2", kPopcnt | kClmul | kAvx2 | kVclmul},
    {"avx512", ~std::uint32_t{0}},
}};

// Holds every kernel to the forms the named level allows (and this processor runs), or,
// for "avx512", lets each take its best again. For tests and benchmarks; returns false,
// changing nothing, for a name not in kLevels.
bool LimitTo(std::string_view level);
// The form each kernel uses now, as "kernel=form" pairs.
std::string Chosen();

// One form of a kernel.
template <typename Fn>
struct Form_t {
    std::string_view Name;
    std::uint32_t Needs;  // Feature bits
    Fn Function;
};

constexpr bool Runs(std::uint32_t needs, std::uint32_t features) {
    return (needs & ~features) == 0;
}

// One kernel's form in use: the table's first form (which needs nothing) until Choose().
template <typename Fn>
class Choice_t {
public:
    template <std::size_t N>
    constexpr Choice_t(std::string_view kernel, const std::array<Form_t<Fn>, N>& forms)
        : kernel_(kernel), forms_(forms), chosen_(0), function_(forms[0].Function) {
        static_assert(N > 0);
    }

    Fn Get() const noexcept { return function_.load(std::memory_order_relaxed); }

    // Takes the last form whose needs are all in `features`.
    void Choose(std::uint32_t features) noexcept {
        std::size_t best = 0;
        for (std::size_t i = 0; i < forms_.size(); ++i) {
            if (Runs(forms_[i].Needs, features)) {
                best = i;
            }
        }
        chosen_.store(best, std::memory_order_relaxed);
        function_.store(forms_[best].Function, std::memory_order_relaxed);
    }

    std::string Describe() const {
        return std::string(kernel_) + "=" +
               std::string(forms_[chosen_.load(std::memory_order_relaxed)].Name);
    }

private:
    std::string_view kernel_;
    std::span<const Form_t<Fn>> forms_;
    std::atomic<std::size_t> chosen_;
    std::atomic<Fn> function_;
};

}  // namespace usb::page_forms
