/*
 * Builds the event on a nonblocking eventfd whose kernel counter holds the signal, with a shared
 * atomic hint that lets a zero-time check skip the kernel. Waits poll the descriptors against a
 * deadline on the steady clock and then claim the signal with TryAcquire: an auto-reset event is
 * claimed by reading, and so clearing, its counter, and a manual-reset one by seeing it readable.
 * The stop variants put the stop event first and throw glo::Terminate_t when it wins. System
 * errors are stored with win::SetLastErrorFromErrno and thrown as win::Error_t.
 */
#include "thr/Event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace thr {
namespace {

// Stores err as the last error first and then throws for the given place; every system-call
// failure in this file ends here.
[[noreturn]] void ThrowLastErrno(const char* file, int line, int err) {
    win::SetLastErrorFromErrno(err);
    throw win::Error_t(file, line);
}

// An event that is not valid fails with EBADF before any system call is given its descriptor.
void RequireValid(const Event_t& event) {
    if (!event.IsValid()) {
        ThrowLastErrno(GLO_HERE, EBADF);
    }
}

using Clock_t = std::chrono::steady_clock;

// Milliseconds left until the deadline, as poll(2) takes them (-1 waits for ever).
int PollTimeout(std::uint32_t milliseconds, Clock_t::time_point deadline) {
    if (milliseconds == kInfinite) {
        return -1;
    }
    // Rounding up keeps a remainder below one millisecond from turning into a zero time-out: 0.3
    // ms left gives 1, not 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock_t::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Spans beyond INT_MAX milliseconds are capped, and PollUntil polls again until the real
    // deadline is reached.
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// Polls the descriptors until one is ready or the time runs out; retries on EINTR.
// Returns false on time-out.
bool PollUntil(std::vector<pollfd>& fds, std::uint32_t milliseconds, Clock_t::time_point deadline) {
    for (;;) {
        for (auto& p : fds) {
            p.revents = 0;
        }
        const int timeout = PollTimeout(milliseconds, deadline);
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc > 0) {
            for (const auto& p : fds) {
                // POLLNVAL means a descriptor is not open; it is raised as EBADF instead of
                // counting as ready.
                if (p.revents & POLLNVAL) {
                    ThrowLastErrno(GLO_HERE, EBADF);
                }
            }
            return true;
        }
        if (rc == 0) {
            // poll may wake a little early when its time-out was capped; check the clock.
            if (timeout == 0 || PollTimeout(milliseconds, deadline) == 0) {
                return false;
            }
            continue;
        }
        // After EINTR the loop recomputes the time left from the fixed deadline, so interruptions
        // do not stretch the wait.
        if (errno != EINTR) {
            ThrowLastErrno(GLO_HERE, errno);
        }
    }
}

Clock_t::time_point DeadlineFor(std::uint32_t milliseconds) {
    // kInfinite maps to the farthest time point, and PollTimeout returns -1 for it before any
    // arithmetic on that deadline.
    return milliseconds == kInfinite ? Clock_t::time_point::max()
                                     : Clock_t::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

Event_t::Event_t(bool manualReset, bool initiallySet) {
    Create(manualReset, initiallySet);
}

Event_t::~Event_t() {
    Close();
}

// The source is left with -1 and an empty hint, so its destructor closes nothing.
Event_t::Event_t(Event_t&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      manualReset_(other.manualReset_),
      hint_(std::move(other.hint_)) {}

Event_t& Event_t::operator=(Event_t&& other) noexcept {
    // Self-move is skipped because Close would otherwise drop the very descriptor being taken.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        manualReset_ = other.manualReset_;
        hint_ = std::move(other.hint_);
    }
    return *this;
}

void Event_t::Create(bool manualReset, bool initiallySet) {
    // Both steps that can fail come before Close, so a failed Create leaves the event as it was.
    auto hint = std::make_shared<std::atomic<bool>>(initiallySet);
    // Nonblocking, so reads and writes report EAGAIN instead of blocking; the counter starts at 1
    // when the event starts set.
    const int fd = ::eventfd(initiallySet ? 1u : 0u, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        ThrowLastErrno(GLO_HERE, errno);
    }
    Close();
    fd_ = fd;
    manualReset_ = manualReset;
    hint_ = std::move(hint);
}

void Event_t::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    hint_.reset();
}

namespace {

// Adds one to the eventfd's counter; false with errno set on failure.
bool Signal(int fd) noexcept {
    const std::uint64_t one = 1;
    for (;;) {
        if (::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
            return true;
        }
        if (errno == EAGAIN) {
            return true;  // the counter is saturated: the event is signalled already
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

// The hint is raised after the kernel counter and lowered before it is drained, so that it
// can read "set" for a clear event but never "clear" for a set one.
void Event_t::Set() {
    RequireValid(*this);
    if (!Signal(fd_)) {
        ThrowLastErrno(GLO_HERE, errno);
    }
    hint_->store(true);
}

Event_t::SignalSetter_t Event_t::SignalSetter() const noexcept {
    SignalSetter_t setter;
    // The setter owns nothing: it keeps the descriptor number and the raw hint pointer, which stay
    // valid only while this event stays open.
    setter.fd_ = fd_;
    setter.hint_ = hint_.get();
    return setter;
}

void Event_t::SignalSetter_t::Set() const noexcept {
    // Being noexcept, a failed write is dropped without a report; the hint is raised only after
    // the counter, as Set does.
    if (fd_ >= 0 && Signal(fd_) && hint_ != nullptr) {
        hint_->store(true);
    }
}

void Event_t::Reset() {
    RequireValid(*this);
    hint_->store(false);
    std::uint64_t value = 0;
    for (;;) {
        // A single successful read drains the whole counter, however many Sets came before.
        if (::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            return;
        }
        if (errno == EAGAIN) {
            return;  // clear already
        }
        if (errno != EINTR) {
            ThrowLastErrno(GLO_HERE, errno);
        }
    }
}

bool Event_t::TryAcquire() const {
    RequireValid(*this);
    if (!MayBeSet()) {
        return false;
    }
    if (manualReset_) {
        // A manual-reset event is not consumed: a zero-time poll checks readiness and leaves the
        // counter as it is.
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int rc = ::poll(&p, 1, 0);
            if (rc >= 0) {
                if (p.revents & POLLNVAL) {
                    ThrowLastErrno(GLO_HERE, EBADF);
                }
                // True only when poll reports the descriptor readable; rc 0 means the counter is
                // zero.
                return rc > 0 && (p.revents & POLLIN);
            }
            if (errno != EINTR) {
                ThrowLastErrno(GLO_HERE, errno);
            }
        }
    }
    // Reading an eventfd returns its whole count and clears it: only one waiter wins.
    std::uint64_t value = 0;
    for (;;) {
        if (::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            return true;
        }
        if (errno == EAGAIN) {
            return false;
        }
        if (errno != EINTR) {
            ThrowLastErrno(GLO_HERE, errno);
        }
    }
}

bool Event_t::Wait(std::uint32_t milliseconds) const {
    const Event_t* self = this;
    // True only when WaitForAny acquires index 0, this event.
    return WaitForAny(&self, 1, milliseconds) == 0;
}

void Event_t::Duplicate(Event_t& target) const {
    RequireValid(*this);
    // The new descriptor refers to the same eventfd, so both events share one counter, and they
    // share the hint pointer as well.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        ThrowLastErrno(GLO_HERE, errno);
    }
    target.Close();
    target.fd_ = fd;
    target.manualReset_ = manualReset_;
    target.hint_ = hint_;
}

std::size_t WaitForAny(const Event_t* const* events, std::size_t count,
                       std::uint32_t milliseconds) {
    GLO_ASSERT(events != nullptr && count > 0);
    if (milliseconds == 0) {
        // A check without waiting: only events that may be set need the kernel.
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            GLO_ASSERT(events[i] != nullptr);
            RequireValid(*events[i]);
            any = any || events[i]->MayBeSet();
        }
        if (!any) {
            return kWaitTimeout;
        }
    }
    // The slots follow the order of events, so the lowest index that can be acquired is returned:
    // with events 0 and 1 both set, 0 wins.
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        GLO_ASSERT(events[i] != nullptr);
        RequireValid(*events[i]);
        fds[i] = pollfd{events[i]->Handle(), POLLIN, 0};
    }
    const auto deadline = DeadlineFor(milliseconds);
    for (;;) {
        if (!PollUntil(fds, milliseconds, deadline)) {
            return kWaitTimeout;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Readiness alone is not enough; TryAcquire claims the signal, consuming it for an
            // auto-reset event.
            if ((fds[i].revents & POLLIN) && events[i]->TryAcquire()) {
                return i;
            }
        }
        // Another waiter took the signal of an auto-reset event first: wait on.
        if (PollTimeout(milliseconds, deadline) == 0) {
            return kWaitTimeout;
        }
    }
}

std::size_t WaitForAny(std::initializer_list<const Event_t*> events, std::uint32_t milliseconds) {
    return WaitForAny(events.begin(), events.size(), milliseconds);
}

std::size_t WaitForAnyOrStop(const Event_t& stop, std::initializer_list<const Event_t*> events,
                             std::uint32_t milliseconds) {
    // The stop event takes slot 0, so when stop and another event are both set, stop wins and the
    // call throws.
    std::vector<const Event_t*> all;
    all.reserve(events.size() + 1);
    all.push_back(&stop);
    all.insert(all.end(), events.begin(), events.end());
    const std::size_t index = WaitForAny(all.data(), all.size(), milliseconds);
    if (index == 0) {
        throw glo::Terminate_t(GLO_HERE);
    }
    // Indices of the caller's list are one lower than in all: slot 2 acquired comes back as 1.
    return index == kWaitTimeout ? kWaitTimeout : index - 1;
}

bool WaitOrStop(const Event_t& event, const Event_t& stop, std::uint32_t milliseconds) {
    // Returns true when event was acquired; a set stop throws instead, and a time-out gives false.
    return WaitForAnyOrStop(stop, {&event}, milliseconds) == 0;
}

void SleepOrStop(const Event_t& stop, std::uint32_t milliseconds) {
    // A set stop ends the sleep early by throwing; otherwise the full time passes.
    if (stop.Wait(milliseconds)) {
        throw glo::Terminate_t(GLO_HERE);
    }
}

short WaitForDescriptorOrStop(int fd, short events, const Event_t& stop,
                              std::uint32_t milliseconds) {
    RequireValid(stop);
    // The stop event sits in slot 0 and is checked first, so it throws even when fd is ready as
    // well.
    std::vector<pollfd> fds{pollfd{stop.Handle(), POLLIN, 0}, pollfd{fd, events, 0}};
    const auto deadline = DeadlineFor(milliseconds);
    for (;;) {
        if (!PollUntil(fds, milliseconds, deadline)) {
            return 0;
        }
        if ((fds[0].revents & POLLIN) && stop.TryAcquire()) {
            throw glo::Terminate_t(GLO_HERE);
        }
        if (fds[1].revents != 0) {
            // Returns fd's raw revents, which may hold POLLERR or POLLHUP without the asked
            // events; 0 means the time ran out.
            return fds[1].revents;
        }
        // Only stop was ready and another waiter took it, so the wait goes on unless the deadline
        // has passed.
        if (PollTimeout(milliseconds, deadline) == 0) {
            return 0;
        }
    }
}

}  // namespace thr
