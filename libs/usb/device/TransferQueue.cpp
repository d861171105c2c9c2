#include "usb/device/TransferQueue.h"

#include <utility>

#include "glo/Exception.h"
#include "thr/WakeOnTime.h"
#include "usb/device/Driver.h"
#include "win/LastError.h"

namespace usb {

TransferQueue_t::TransferQueue_t(DriverHandle_t& handle)
    : handle_(handle), ahead_(handle.StartsBulkAhead()), thread_([this] { Run(); }) {}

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
        entries_.push_back(Entry_t{request, false, {}, 0});
        if (ahead_) {
            StartWaiting();
        }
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
    changed_.wait(lock, [this] { return onWire_ == 0; });
    entries_.clear();
    started_ = 0;
    failed_ = false;
}

void TransferQueue_t::StartWaiting() {
    // Begun under the mutex, so that the backend gets them in the order submitted; beginning
    // does not wait for the bus.
    while (started_ < entries_.size() && onWire_ < kOnWire) {
        Entry_t& entry = entries_[started_++];
        if (failed_) {
            Finished(entry, failure_);
            continue;
        }
        entry.Token = handle_.BeginBulk(entry.Request.Code, entry.Request.Pipe,
                                        entry.Request.Buffer, entry.Request.Length);
        ++onWire_;
    }
}

void TransferQueue_t::Finished(Entry_t& entry, Outcome_t outcome) {
    if (failed_) {
        outcome = failure_;  // behind a failed transfer: it fails with it
    } else if (!outcome.Succeeded) {
        failed_ = true;
        failure_ = outcome;
    }
    outcome.Tag = entry.Request.Tag;
    entry.Outcome = std::move(outcome);
    entry.Done = true;
    changed_.notify_all();
}

void TransferQueue_t::Run() {
    // The thread starts or finishes each transfer the moment the one before it ends.
    thr::WakeOnTime();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(
            lock, [this] { return quit_ || (ahead_ ? onWire_ > 0 : started_ < entries_.size()); });
        if (quit_) {
            return;
        }
        // References to deque elements survive pushes at the back and erasures of other
        // elements; this one is neither completed nor dropped while it is not done.
        Entry_t* entry = nullptr;
        if (ahead_) {
            // The oldest on the wire: the first started entry not done.
            for (std::size_t i = 0; i < started_ && !entry; ++i) {
                if (!entries_[i].Done) {
                    entry = &entries_[i];
                }
            }
            GLO_ASSERT(entry != nullptr);
        } else {
            entry = &entries_[started_++];
            if (failed_) {
                Finished(*entry, failure_);
                continue;
            }
            ++onWire_;
        }
        const Request_t request = entry->Request;
        const std::uint64_t token = entry->Token;
        lock.unlock();
        Outcome_t outcome;
        std::uint32_t returned = 0;
        if (ahead_) {
            outcome.Succeeded = handle_.FinishBulk(token, returned);
        } else {
            std::uint32_t pipe = request.Pipe;
            outcome.Succeeded = handle_.Control(request.Code, &pipe, sizeof pipe, request.Buffer,
                                                request.Length, returned);
        }
        outcome.Returned = returned;
        if (!outcome.Succeeded) {
            // Both are the calling thread's: taken here, on the thread that failed.
            outcome.Error = win::GetLastError();
            outcome.Detail = handle_.FailureDetail();
        }
        lock.lock();
        --onWire_;
        Finished(*entry, std::move(outcome));
        if (ahead_) {
            StartWaiting();
        }
    }
}

}  // namespace usb
