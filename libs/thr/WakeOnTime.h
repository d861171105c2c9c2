#pragma once
// Timed waits of a thread that paces a device: the system may group wake-ups and end a timed
// wait up to some tens of microseconds late, which a thread that starts the next transfer
// when the last one ends pays on every transfer.

namespace thr {

// Asks the system to end the calling thread's timed waits as close to their deadline as it
// can. Best effort: nothing happens where it cannot be asked.
void WakeOnTime() noexcept;

}  // namespace thr
