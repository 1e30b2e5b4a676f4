#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace mvkl {

// What a key check ended with: the answer in the system code page and
// whether the logbook was never reached, or the exception the check threw.
struct KeyCheckOutcome {
    QByteArray answer;
    bool unreachable = false;
    std::exception_ptr error;
};

// Runs one key check at a time on a thread of its own, so that the window's
// thread goes on serving the window, the tray icon and the activity list
// while the logbook takes its time. The outcome comes back on the thread that
// made this object, through its event loop. Whatever the check uses must
// outlive it. User-interface thread only.
class KeyCheckThread : public QObject {
public:
    // The answer; sets its argument when the logbook was never reached.
    using Check = std::function<QByteArray(bool& unreachable)>;
    using Done = std::function<void(const KeyCheckOutcome&)>;

    explicit KeyCheckThread(QObject* parent = nullptr);
    // Waits for a check under way, as cancel() does.
    ~KeyCheckThread() override;

    // Starts `check`; `done` is called with its outcome once this thread's
    // event loop runs again after the check ended. Nothing when a check is
    // under way already.
    void start(Check check, Done done);
    bool running() const;
    // Waits for the check under way to end (the HTTP client's time limits
    // bound it) and drops its outcome.
    void cancel();

private:
    void finished(std::uint64_t generation, const KeyCheckOutcome& outcome);

    std::thread m_thread;
    Done m_done;
    bool m_running = false;
    std::uint64_t m_generation = 0; // an outcome of an earlier generation was cancelled
};

} // namespace mvkl
