#include "ui/ActivityWatch.h"

#include "control/Activity.h"

#include <QMetaObject>

#include <mutex>

namespace mvkl {

// Shared with the callback, which the source may still be running on another
// thread while the watch goes away.
struct ActivityWatch::Relay {
    std::mutex mutex;
    ActivityWatch* watch = nullptr;
    bool queued = false; // a delivery is posted and has not run yet
};

ActivityWatch::ActivityWatch(ActivitySource& source, QObject* parent)
    : QObject(parent), m_source(source), m_relay(std::make_shared<Relay>()) {
    m_relay->watch = this;
    m_source.setChangedCallback([relay = m_relay] {
        std::lock_guard lock(relay->mutex);
        if (relay->watch == nullptr || relay->queued)
            return;
        relay->queued = true;
        // Posted under the lock: the watch can't be deleted in between, and
        // deleting it later drops the posted call.
        ActivityWatch* watch = relay->watch;
        QMetaObject::invokeMethod(
            watch, [watch] { watch->deliver(); }, Qt::QueuedConnection);
    });
}

ActivityWatch::~ActivityWatch() {
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->watch = nullptr;
    }
    m_source.setChangedCallback({});
}

void ActivityWatch::deliver() {
    {
        // Cleared before the re-read, so that a change during it posts again.
        std::lock_guard lock(m_relay->mutex);
        m_relay->queued = false;
    }
    emit changed();
}

} // namespace mvkl
