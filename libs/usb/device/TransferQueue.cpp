#include "usb/device/TransferQueue.h"

#include <utility>

#include "glo/Exception.h"
#include "thr/WakeOnTime.h"
#include "usb/device/Driver.h"
#include "win/LastError.h"

namespace usb {

TransferQueue_t::TransferQueue_t(DriverHandle_t& handle)
    : handle_(handle), thread_([this] { Run(); }) {}

TransferQueue_t::~TransferQueue_t() {
    Drop();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TransferQueue_t::Submit(const Request_t& request) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(Entry_t{request, false, {}});
    }
    changed_.notify_all();
}

TransferQueue_t::Outcome_t TransferQueue_t::Complete() {
    std::unique_lock<std::mutex> lock(mutex_);
    GLO_ASSERT(!entries_.empty());
    changed_.wait(lock, [this] { return entries_.front().Done; });
    Outcome_t outcome = std::move(entries_.front().Outcome);
    entries_.pop_front();
    --started_;
    if (entries_.empty()) {
        failed_ = false;  // the stream the failure belonged to has been taken back
    }
    return outcome;
}

std::size_t TransferQueue_t::Pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void TransferQueue_t::Drop() {
    std::unique_lock<std::mutex> lock(mutex_);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(started_), entries_.end());
    changed_.wait(lock, [this] {
        for (const Entry_t& entry : entries_) {
            if (!entry.Done) {
                return false;
            }
        }
        return true;
    });
    entries_.clear();
    started_ = 0;
    failed_ = false;
}

void TransferQueue_t::Run() {
    // The thread starts each transfer the moment the one before it ends.
    thr::WakeOnTime();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || started_ < entries_.size(); });
        if (quit_) {
            return;
        }
        // References to deque elements survive pushes at the back and erasures of other
        // elements; this one is neither completed nor dropped while it is not done.
        Entry_t& entry = entries_[started_++];
        Request_t request = entry.Request;
        Outcome_t outcome;
        if (failed_) {
            outcome = failure_;
        } else {
            lock.unlock();
            std::uint32_t returned = 0;
            outcome.Succeeded = handle_.Control(request.Code, &request.Pipe, sizeof request.Pipe,
                                                request.Buffer, request.Length, returned);
            outcome.Returned = returned;
            if (!outcome.Succeeded) {
                // Both are the calling thread's: taken here, on the thread that failed.
                outcome.Error = win::GetLastError();
                outcome.Detail = handle_.FailureDetail();
            }
            lock.lock();
            if (!outcome.Succeeded) {
                failed_ = true;
                failure_ = outcome;
            }
        }
        outcome.Tag = request.Tag;
        entry.Outcome = std::move(outcome);
        entry.Done = true;
        changed_.notify_all();
    }
}

}  // namespace usb
