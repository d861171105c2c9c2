#pragma once
// The project's own pseudo-random generator: splitmix64 (Steele, Lea and Flood, "Fast
// splittable pseudorandom number generators", OOPSLA 2014), with its own steps to a range and
// to a chance. Nothing here comes from the standard library's distributions, so one seed
// gives the same numbers with every standard library and compiler.

#include <cstdint>

namespace glo {

class SplitMix64_t {
public:
    explicit constexpr SplitMix64_t(std::uint64_t seed = 0) noexcept : state_(seed) {}

    constexpr std::uint64_t Next() noexcept {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A number from 0 to bound - 1 (bound > 0; 0 gives 0), without modulo bias: outputs
    // below 2^64 mod bound are drawn again.
    constexpr std::uint64_t Below(std::uint64_t bound) noexcept {
        if (bound == 0) {
            return 0;
        }
        const std::uint64_t threshold = (0 - bound) % bound;
        for (;;) {
            const std::uint64_t r = Next();
            if (r >= threshold) {
                return r % bound;
            }
        }
    }

    // True with probability rate (0 never, 1 always): the top 53 bits of one output as a
    // fraction in [0, 1), compared with rate.
    constexpr bool Chance(double rate) noexcept {
        constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
        return static_cast<double>(Next() >> 11) * kUnit < rate;
    }

private:
    std::uint64_t state_;
};

}  // namespace glo
