#pragma once
// Bulk transfers handed to a programmer ahead of time. They are carried out in the order
// given, so that the next transfer reaches the driver the moment the one before it ends while
// the caller prepares another; completions come back in the same order. A backend that starts
// bulk requests ahead (DriverHandle_t::StartsBulkAhead) has two on the wire at a time: they
// are begun as they are submitted and finished on the queue's own thread. With the others the
// thread carries them out one after the other. After a failed transfer, the ones queued behind
// it are not carried out (one already on the wire behind it is cancelled by the backend): they
// complete with the same failure, so nothing moves past a hole in the stream.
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
        std::uint64_t Token = 0;  // the backend's, once begun ahead
    };

    // Transfers on the wire at once, when the backend starts them ahead.
    static constexpr std::size_t kOnWire = 2;

    void Run();
    // Starts the transfers submitted and not yet started, while fewer than the wire holds are
    // on it; after a failure they complete with it at once. With the mutex held.
    void StartWaiting();
    // Records an entry's outcome (the stream's failure after one failed). With the mutex held.
    void Finished(Entry_t& entry, Outcome_t outcome);

    DriverHandle_t& handle_;
    const bool ahead_;  // the backend starts bulk requests ahead
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry_t> entries_;  // oldest first; the first not done is the one to carry out
    std::size_t started_ = 0;      // entries taken up (done or on the wire)
    std::size_t onWire_ = 0;       // started and not done
    bool failed_ = false;          // a transfer failed: the rest complete with its outcome
    Outcome_t failure_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace usb
