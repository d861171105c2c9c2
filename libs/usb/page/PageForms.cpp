/*
 * Detects this processor's features once, masks them by the level that LimitTo() last set, and
 * hands the result to each kernel's form choice. LimitTo() re-chooses every kernel at once;
 * Chosen() joins their descriptions.
 */
#include "usb/page/PageForms.h"

#include "usb/page/PageFormChoice.h"

namespace usb::page_forms {
namespace {

#if defined(__x86_64__)
std::uint32_t Detect() {
    // Lets the support queries work even when this runs during static initialization, as a
    // kernel's start-up choice through Allowed() can.
    __builtin_cpu_init();
    const auto has = [](bool supported, std::uint32_t feature) {
        return supported ? feature : std::uint32_t{0};
    };
    return has(__builtin_cpu_supports("popcnt"), kPopcnt) |
           has(__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                   __builtin_cpu_supports("sse4.1"),
               kClmul) |
           has(__builtin_cpu_supports("avx2"), kAvx2) |
           has(__builtin_cpu_supports("vpclmulqdq"), kVclmul) |
           has(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512bw"),
               kAvx512) |
           has(__builtin_cpu_supports("avx512vpopcntdq"), kAvx512Popcnt);
}
#else
std::uint32_t Detect() {
    // Other processors report no features, so only forms needing nothing run.
    return 0;
}
#endif

// The features of the level LimitTo() set last.
constinit std::atomic<std::uint32_t> limit{~std::uint32_t{0}};

void ChooseAll(std::uint32_t features) {
    ecc::ChooseForms(features);
    crc16::ChooseForms(features);
    small_page::ChooseForms(features);
    large_page::ChooseForms(features);
}

}  // namespace

std::uint32_t Detected() {
    static const std::uint32_t detected = Detect();
    return detected;
}

std::uint32_t Allowed() {
    // For example, level "avx2" on an AVX-512 processor clears kAvx512 and kAvx512Popcnt, so the
    // small-page kernel takes its "avx2" form.
    return Detected() & limit.load(std::memory_order_relaxed);
}

bool LimitTo(std::string_view level) {
    for (const Level_t& l : kLevels) {
        if (l.Name == level) {
            // Stored first, because ChooseAll() takes Allowed(), which reads this limit.
            limit.store(l.Features, std::memory_order_relaxed);
            ChooseAll(Allowed());
            return true;
        }
    }
    return false;
}

std::string Chosen() {
    return ecc::ChosenForms() + " " + crc16::ChosenForms() + " " + small_page::ChosenForms() + " " +
           large_page::ChosenForms();
}

}  // namespace usb::page_forms
