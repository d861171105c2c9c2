#pragma once
// The UI thread's call server: workers' calls arrive as events posted to a QObject that
// lives on the UI thread and run there, in posting order. Once the receiver is gone,
// posting fails, and events still queued for it are deleted unrun (which completes their
// calls as undelivered), so a worker never waits on a dialog that has closed.

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

#include "dio/UIWindow.h"

namespace gui {

// One posted task (the cross-thread call message).
class CallEvent_t : public QEvent {
public:
    explicit CallEvent_t(std::function<void()> task);
    static QEvent::Type Kind();
    void Run() const { task_(); }

private:
    std::function<void()> task_;
};

class CallServer_t;

// What workers' server windows post through. Outlives the receiver when a worker
// still holds it; Post then returns false.
class QtUiThread_t : public dio::UIThreadIntf_t {
public:
    bool Post(std::function<void()> task) override;

private:
    friend class CallServer_t;
    std::mutex mutex_;
    QObject* receiver_ = nullptr;
};

class CallServer_t : public QObject {
    Q_OBJECT
public:
    explicit CallServer_t(QObject* parent = nullptr);
    ~CallServer_t() override;

    const std::shared_ptr<QtUiThread_t>& Thread() const noexcept { return thread_; }

protected:
    bool event(QEvent* e) override;

private:
    std::shared_ptr<QtUiThread_t> thread_;
};

}  // namespace gui
