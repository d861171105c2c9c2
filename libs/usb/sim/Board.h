#pragma once
// One simulated programmer in this process: its firmware (the vendor commands, the bulk
// pipes, the acknowledgements) and the NAND rules of the card it holds, with the violations
// it records. Faults are not made here but by the fault layer around the backend
// (usb/device/FaultDriver.h); its power gate tells the programmer when the power fails. All handles
// on the programmer share this object; every request runs under its lock, and a transfer
// that must wait (the timing model) waits on a condition that AbortPipe signals.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glo/SplitMix64.h"
#include "usb/device/Driver.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"

namespace usb::sim {

class Board_t {
public:
    Board_t(const Bench_t& bench, unsigned number);
    ~Board_t();
    Board_t(const Board_t&) = delete;
    Board_t& operator=(const Board_t&) = delete;

    // A new handle: the first one takes the programmer for this process and loads its
    // configuration and card. False with the last error set (and detail) when it cannot.
    bool Acquire(std::string& detail);
    // A handle closed: the last one gives the programmer and its card back.
    void Release();

    // One driver request (see usb::DriverHandle_t::Control).
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t& returned);

    // False once the power has failed: every later request and open fails with 2.
    bool IsGone() const;
    // Asked before each block erase and page program; an answer that does not hold means the
    // power fails in it, with the share of it done that the answer gives (usb/device/Driver.h).
    // Dropped when the last handle closes.
    void SetPowerGate(PowerGate_t gate);
    // True while this process has a handle on it.
    bool IsHeld() const;

private:
    enum class Mode_t { Idle, Read, Write };
    using Clock_t = std::chrono::steady_clock;
    using Lock_t = std::unique_lock<std::mutex>;

    struct Ack_t {
        std::uint8_t bytes[12];
        Clock_t::time_point readyAt;
    };

    bool Fail(std::uint32_t code);
    bool Dispatch(Lock_t& lock, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                  std::uint32_t outSize, std::uint32_t& returned);
    // Ends a bulk transfer of length bytes and pages pages that reached the board at `begun`:
    // under the timing model, waits for the time the chip and the bus would take from then
    // (the simulator's own work on the pages is not the device's time; an abort or a
    // vanished programmer fails it).
    bool FinishTransfer(Lock_t& lock, unsigned pipe, std::uint64_t abortMark, std::uint32_t pages,
                        std::uint32_t length, std::uint32_t& returned, Clock_t::time_point begun);
    // When a transfer of `pages` pages in `length` bytes that starts at `begun` lets its caller
    // go, with the bus and the chip working at once (see docs/simulator.md); moves nandFreeAt_
    // to the end of the chip's part of it.
    Clock_t::time_point OverlappedEnd(unsigned pipe, std::uint32_t pages, std::uint32_t length,
                                      Clock_t::time_point begun);
    // Waits until deadline; false when the pipe was aborted meanwhile.
    bool WaitUntil(Lock_t& lock, unsigned pipe, std::uint64_t abortMark,
                   Clock_t::time_point deadline);
    Clock_t::duration TransferTime(std::uint64_t bytes) const;

    bool BulkRead(Lock_t& lock, std::uint8_t* out, std::uint32_t length, std::uint32_t& returned);
    bool BulkWrite(Lock_t& lock, const std::uint8_t* in, std::uint32_t length,
                   std::uint32_t& returned);
    bool Vendor(const std::uint8_t* control, std::uint8_t* data, std::uint32_t length);
    // GetCardId and GetDescription: the answers that need no card.
    bool Query(std::uint8_t request, std::uint8_t* data, std::uint32_t length);
    // Queues the acknowledgement of the index-th block of an erase.
    void QueueEraseAck(bool failed, std::uint8_t chip, std::uint32_t index,
                       Clock_t::time_point readyAt);
    bool StartTransfer(Mode_t mode, const std::uint8_t* payload, std::uint32_t length);
    bool EraseBlocks(const std::uint8_t* payload, std::uint32_t length);
    void EndTransfer(Mode_t mode);
    // Ends the open request; a write left holding part of a page is recorded as a violation.
    void ClosePartialWrite();
    void ResetState();

    // Sends pages of the open read into out (whole raw pages; past the chip's end 0xFF).
    void ReadPagesInto(std::uint64_t chipPage, std::uint32_t count, std::uint8_t* out);
    // Programs count raw pages from the write position on; false when the power fails on the
    // way (the page it fails in is torn as the power gate says).
    bool ProgramPages(const std::uint8_t* raw, std::uint32_t count);
    // Asks the power gate before a block erase or page program; when the power fails the
    // programmer is gone from then on.
    PowerState_t PowerBefore();
    void Violate(Violation_t kind, std::uint32_t address, std::uint32_t value);
    std::uint64_t CardPage(std::uint64_t chipPage) const;

    const Bench_t bench_;  // a copy: handles may outlive the driver that made them
    const unsigned number_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;

    // Session: while at least one handle is open.
    unsigned handles_ = 0;
    ProgrammerLock_t lock_;
    ProgrammerConfig_t config_;
    std::unique_ptr<CardFile_t> card_;
    std::uint8_t accessCycles_ = 0;
    std::uint8_t eraseCycles_ = 0;

    // The power: once it has failed, the programmer stays gone for this process.
    PowerGate_t powerGate_;
    bool gone_ = false;
    // The noise bad blocks read back, seeded from the configured seed on each first open.
    glo::SplitMix64_t noise_;
    std::uint64_t aborts_[2] = {0, 0};

    // Firmware command state.
    Mode_t mode_ = Mode_t::Idle;
    std::uint8_t chip_ = 0;
    bool requestValid_ = false;       // the open request names pages of the card
    std::uint64_t position_ = 0;      // chip-local page of the next byte
    std::vector<std::uint8_t> page_;  // read: the page being sent; write: the page being filled
    std::uint32_t pageFill_ = 0;      // read: bytes of page_ already sent; write: bytes held
    bool pageLoaded_ = false;
    std::deque<Ack_t> acks_;
    // Timing model: when the chip ends the last operation it was given.
    Clock_t::time_point nandFreeAt_{};
    std::uint32_t ackOffset_ = 0;  // bytes of the front acknowledgement already sent
};

}  // namespace usb::sim
