#pragma once
// An event object: a stop request, a cancel request or a call completion. Each Event_t owns
// one kernel handle (an eventfd) and closes it on destruction. A manual-reset event stays
// signalled until Reset; a wait that returns for an auto-reset event consumes the signal, so
// several Sets before one wait wake that wait once.
//
// Holders of one event (the creator and its duplicates) share a "may be set" hint beside the
// eventfd, so that a check without waiting (Wait(0), TryAcquire) of an event that was never set
// since its last Reset costs no system call: programmer requests check their cancel event
// after every transfer. The hint is only ever stale towards "set", which then asks the kernel.
// The event must therefore be signalled through Set or a SignalSetter_t, never by writing to
// Handle().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace thr {

// Waits with this time-out never time out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// What the multi-event waits return when the time ran out.
inline constexpr std::size_t kWaitTimeout = static_cast<std::size_t>(-1);

class Event_t {
public:
    // An empty holder; Create or Duplicate gives it an event.
    Event_t() noexcept = default;
    // Creates the event at once (see Create).
    Event_t(bool manualReset, bool initiallySet);
    ~Event_t();

    Event_t(const Event_t&) = delete;
    Event_t& operator=(const Event_t&) = delete;
    Event_t(Event_t&& other) noexcept;
    Event_t& operator=(Event_t&& other) noexcept;

    // Creates a fresh unnamed event, closing any event held before. Throws win::Error_t.
    void Create(bool manualReset, bool initiallySet);

    // Signals the event. Throws win::Error_t.
    void Set();
    // Returns the event to clear. Throws win::Error_t.
    void Reset();

    // True when the event is signalled within the time-out, false when the time ran out.
    // 0 tests without waiting; kInfinite waits for ever. Throws win::Error_t.
    bool Wait(std::uint32_t milliseconds) const;

    // Makes target another holder of the same event (its own handle, closed on its own).
    // Throws win::Error_t.
    void Duplicate(Event_t& target) const;

    // Closes the handle; the holder is empty afterwards.
    void Close() noexcept;

    bool IsValid() const noexcept { return fd_ >= 0; }
    bool IsManualReset() const noexcept { return manualReset_; }
    // The descriptor, readable while the event is signalled (for poll-based waits elsewhere;
    // not for signalling it: see SignalSetter).
    int Handle() const noexcept { return fd_; }

    // Sets the event from a signal handler: Set() only makes async-signal-safe calls. Valid
    // while this holder (which keeps the descriptor and the shared hint) exists.
    class SignalSetter_t {
    public:
        SignalSetter_t() noexcept = default;
        void Set() const noexcept;
        bool IsValid() const noexcept { return fd_ >= 0; }

    private:
        friend class Event_t;
        int fd_ = -1;
        std::atomic<bool>* hint_ = nullptr;
    };
    SignalSetter_t SignalSetter() const noexcept;

    // False only when the event is certainly not signalled (no system call).
    bool MayBeSet() const noexcept { return !hint_ || hint_->load(); }

    // Takes the signal of a signalled event: always true for a signalled manual-reset event;
    // for an auto-reset event true only for the one caller that consumed the signal.
    // Does not wait. Throws win::Error_t.
    bool TryAcquire() const;

private:
    int fd_ = -1;
    bool manualReset_ = true;
    std::shared_ptr<std::atomic<bool>> hint_;  // shared with duplicates
};

// Waits for the first of several events. Returns the lowest index among the signalled
// events (consuming an auto-reset one), or kWaitTimeout. Null entries are not allowed.
// Throws win::Error_t.
std::size_t WaitForAny(std::initializer_list<const Event_t*> events, std::uint32_t milliseconds);
std::size_t WaitForAny(const Event_t* const* events, std::size_t count, std::uint32_t milliseconds);

// Waits pairing every blocking wait with a stop event: whenever stop is signalled (it wins
// over the other events) glo::Terminate_t is raised; otherwise like WaitForAny.
std::size_t WaitForAnyOrStop(const Event_t& stop, std::initializer_list<const Event_t*> events,
                             std::uint32_t milliseconds);

// True when event is signalled in time, false on time-out; glo::Terminate_t when stop is set.
bool WaitOrStop(const Event_t& event, const Event_t& stop, std::uint32_t milliseconds);

// Sleeps for the given time unless stop is set, then raises glo::Terminate_t at once.
void SleepOrStop(const Event_t& stop, std::uint32_t milliseconds);

// Waits for poll(2) readiness (events such as POLLIN) on any descriptor, paired with stop.
// Returns the revents seen, or 0 when the time ran out; glo::Terminate_t when stop is set.
short WaitForDescriptorOrStop(int fd, short events, const Event_t& stop,
                              std::uint32_t milliseconds);

}  // namespace thr
