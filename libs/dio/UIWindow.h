#pragma once
// What a front end supplies so that workers can reach its UI thread. Nothing here knows
// about a particular toolkit: a front end implements UIThreadIntf_t ("post this task to my
// UI thread and run it there"), and a ServerWindow_t (dio/ServerWindow.h) on top of it
// delivers the workers' calls to a UIServer_t.

#include <cstdint>
#include <functional>
#include <memory>

namespace dio {

class PendingCall_t;

// The message number of a cross-thread call (WM_APP + 1).
inline constexpr std::uint32_t kCallMessage = 0x8001;

// A front end's UI thread. Post may be called from any thread.
class UIThreadIntf_t {
public:
    virtual ~UIThreadIntf_t() = default;
    // Queues `task` to run on the UI thread, in posting order. Returns false when the UI
    // thread takes no more tasks (its loop has ended).
    virtual bool Post(std::function<void()> task) = 0;
};

// The server window workers post calls to (the "window handle" of an access point).
// PostCall may be called from any thread; the call is served on the UI thread.
class UIWindowIntf_t {
public:
    virtual ~UIWindowIntf_t() = default;
    // Queues one call with its message number. False when it cannot be posted.
    virtual bool PostCall(std::uint32_t message, std::shared_ptr<PendingCall_t> call) = 0;
};

using UIWindowPtr_t = std::shared_ptr<UIWindowIntf_t>;

}  // namespace dio
