#include "term/UiLoop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <utility>

namespace term {
namespace {

std::atomic<bool> g_interrupted{false};
// The running loop's interrupt event; the handler sets it only while g_armed is true.
thr::Event_t::SignalSetter_t g_interruptSetter;
std::atomic<bool> g_armed{false};

extern "C" void OnSigInt(int) {
    const int savedErrno = errno;
    g_interrupted.store(true);
    if (g_armed.load()) {
        g_interruptSetter.Set();
    }
    errno = savedErrno;
}

// The signals that interrupt a run: Ctrl-C, and a request to end (kill, a closed terminal).
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handler of the interrupting signals for one Run and restores the previous
// ones.
class SigIntScope {
public:
    explicit SigIntScope(const thr::Event_t& interrupt) {
        g_armed.store(false);
        g_interruptSetter = interrupt.SignalSetter();
        g_armed.store(true);
        struct sigaction sa {};
        sa.sa_handler = &OnSigInt;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            installed_[i] = ::sigaction(kSignals[i], &sa, &previous_[i]) == 0;
        }
    }
    ~SigIntScope() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (installed_[i]) {
                ::sigaction(kSignals[i], &previous_[i], nullptr);
            }
        }
        g_armed.store(false);
    }
    SigIntScope(const SigIntScope&) = delete;
    SigIntScope& operator=(const SigIntScope&) = delete;

private:
    struct sigaction previous_[std::size(kSignals)]{};
    bool installed_[std::size(kSignals)] = {};
};

}  // namespace

UiLoop_t::UiLoop_t() = default;

UiLoop_t::~UiLoop_t() {
    Close();
}

bool UiLoop_t::Post(std::function<void()> task) {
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

void UiLoop_t::Quit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

void UiLoop_t::Close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroying the tasks releases their calls; each completes as undelivered when its
    // server window sees no server, or stays abandoned by its stopped worker.
    dropped.clear();
}

void UiLoop_t::SetInterruptHandler(std::function<void()> handler) {
    onInterrupt_ = std::move(handler);
}

void UiLoop_t::Run() {
    g_interrupted.store(false);
    interrupt_.Reset();
    SigIntScope sigint(interrupt_);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A short bound so that an interrupt is noticed without a task arriving.
            cv_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return quit_ || !tasks_.empty() || g_interrupted.load(); });
            if (quit_) {
                quit_ = false;
                return;
            }
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (g_interrupted.exchange(false) && onInterrupt_) {
            onInterrupt_();
        }
        if (task) {
            task();
        }
    }
}

}  // namespace term
