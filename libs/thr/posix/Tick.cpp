/*
 * Ticks come from std::chrono::steady_clock in milliseconds, keeping only the low 32 bits; Sleep
 * is a plain sleep_for that nothing interrupts.
 */
#include "thr/Tick.h"

#include <chrono>
#include <thread>

namespace thr {

std::uint32_t GetTickCount() noexcept {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace thr
