#include "app/gui/CallServer.h"

#include <QCoreApplication>

#include <utility>

#include "app/gui/Guard.h"

namespace gui {

CallEvent_t::CallEvent_t(std::function<void()> task) : QEvent(Kind()), task_(std::move(task)) {}

QEvent::Type CallEvent_t::Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

bool QtUiThread_t::Post(std::function<void()> task) {
    // The lock keeps the receiver from going away between the test and the post.
    const std::lock_guard<std::mutex> guard(mutex_);
    if (receiver_ == nullptr) {
        return false;
    }
    QCoreApplication::postEvent(receiver_, new CallEvent_t(std::move(task)));
    return true;
}

CallServer_t::CallServer_t(QObject* parent)
    : QObject(parent), thread_(std::make_shared<QtUiThread_t>()) {
    const std::lock_guard<std::mutex> guard(thread_->mutex_);
    thread_->receiver_ = this;
}

CallServer_t::~CallServer_t() {
    {
        const std::lock_guard<std::mutex> guard(thread_->mutex_);
        thread_->receiver_ = nullptr;
    }
    // Calls still queued are deleted unrun: their workers see them as undelivered.
    QCoreApplication::removePostedEvents(this, CallEvent_t::Kind());
}

bool CallServer_t::event(QEvent* e) {
    if (e->type() == CallEvent_t::Kind()) {
        Guarded([e] { static_cast<CallEvent_t*>(e)->Run(); });
        return true;
    }
    return QObject::event(e);
}

}  // namespace gui
