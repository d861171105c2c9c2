#pragma once
// A UI thread the test drives by hand: posted tasks wait in a queue until the test runs
// them with RunOne on its own thread. Header-only so the tui and err tests can use it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "dio/UIWindow.h"

namespace testing_support {

class ManualLoop_t : public dio::UIThreadIntf_t {
public:
    bool Post(std::function<void()> task) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                return false;
            }
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
        return true;
    }

    // Runs the next task, waiting up to `wait` for one; false when none came. Exceptions
    // of the task reach the caller.
    bool RunOne(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cv_.wait_for(lock, wait, [&] { return !tasks_.empty(); })) {
                return false;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }

    std::size_t Pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

    // Takes no more tasks and drops the queued ones unrun.
    void Close() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

}  // namespace testing_support
