#pragma once
// Bulk transfers handed to a programmer ahead of time. They are carried out one after the
// other, in the order given, on the queue's own thread, so that the next transfer reaches the
// driver the moment the one before it ends while the caller prepares another; completions come
// back in the same order. After a failed transfer, the ones queued behind it are not carried
// out: they complete with the same failure, so nothing moves past a hole in the stream.
//
// Buffers belong to the caller and must stay valid until their transfer has completed (or
// Drop() has returned).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "glo/NonCopyable.h"

namespace usb {

class DriverHandle_t;

class TransferQueue_t : private glo::NonCopyable_t {
public:
    struct Request_t {
        std::uint32_t Code = 0;  // kIoctlBulkRead or kIoctlBulkWrite
        std::uint32_t Pipe = 0;
        void* Buffer = nullptr;
        std::uint32_t Length = 0;
        std::uint64_t Tag = 0;  // the caller's, handed back with the outcome
    };
    struct Outcome_t {
        bool Succeeded = false;
        std::uint32_t Returned = 0;  // bytes moved
        std::uint32_t Error = 0;     // the driver's last error when it failed
        std::string Detail;          // the backend's words on the failure (FailureDetail)
        std::uint64_t Tag = 0;
    };

    // The handle is not owned; it must outlive the queue.
    explicit TransferQueue_t(DriverHandle_t& handle);
    // Drops what has not started and waits for the transfer the driver has (an aborted pipe
    // releases it).
    ~TransferQueue_t();

    void Submit(const Request_t& request);
    // The oldest submitted transfer's outcome, once it has one. Pending() must not be 0.
    Outcome_t Complete();
    // Transfers submitted and not yet completed.
    std::size_t Pending() const;
    // Drops the transfers that have not started and waits for the one the driver has; every
    // pending outcome is discarded.
    void Drop();

private:
    struct Entry_t {
        Request_t Request;
        bool Done = false;
        Outcome_t Outcome;
    };

    void Run();

    DriverHandle_t& handle_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry_t> entries_;  // oldest first; the first not done is the one to carry out
    std::size_t started_ = 0;      // entries taken up by the thread (done or on the wire)
    bool failed_ = false;          // a transfer failed: the rest complete with its outcome
    Outcome_t failure_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace usb
