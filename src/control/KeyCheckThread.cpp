#include "control/KeyCheckThread.h"

#include <QMetaObject>

#include <mutex>

namespace mvkl {

namespace {

// Qt hands a queued call from one thread to another through locks of its own
// that the thread checker can't see; this one it sees, so that the handover
// of the outcome is known to come before its use.
std::mutex& handover() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

KeyCheckThread::KeyCheckThread(QObject* parent) : QObject(parent) {}

KeyCheckThread::~KeyCheckThread() {
    cancel();
}

void KeyCheckThread::start(Check check, Done done) {
    if (m_running)
        return;
    if (m_thread.joinable())
        m_thread.join(); // ended already: its outcome is on its way or dropped
    m_running = true;
    m_done = std::move(done);
    const std::uint64_t generation = ++m_generation;
    m_thread = std::thread([this, generation, check = std::move(check)] {
        KeyCheckOutcome outcome;
        try {
            outcome.answer = check(outcome.unreachable);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Dropped by Qt if this object is gone by then; the destructor
        // waits for this thread first, so `this` is still whole here.
        std::lock_guard posting(handover());
        QMetaObject::invokeMethod(
            this,
            [this, generation, outcome] {
                { std::lock_guard posted(handover()); }
                finished(generation, outcome);
            },
            Qt::QueuedConnection);
    });
}

bool KeyCheckThread::running() const {
    return m_running;
}

void KeyCheckThread::cancel() {
    ++m_generation;
    m_running = false;
    m_done = nullptr;
    if (m_thread.joinable())
        m_thread.join();
}

void KeyCheckThread::finished(std::uint64_t generation, const KeyCheckOutcome& outcome) {
    if (generation != m_generation)
        return;
    if (m_thread.joinable())
        m_thread.join(); // its last step was to post this
    m_running = false;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome);
}

} // namespace mvkl
