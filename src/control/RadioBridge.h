#pragma once

#include "rig/Rig.h"
#include "service/LogbookRadio.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace mvkl {

class OutboxClock;
class RadioNotes;

// What the bridge last did, for the window: the rig as last read, and the
// last status the logbook took, with when (UTC).
struct RadioBridgeState {
    bool running = false;
    std::optional<RigReading> reading; // empty while the rig doesn't answer
    QString rigProblem;                // why it doesn't, when it doesn't
    std::optional<RadioStatus> posted;
    QDateTime postedAt;
};

// The rig as the logbook sees it: the transmit side first when split, modes
// as the logbook names them, power to a tenth of a watt. Pure.
RadioStatus radioStatusOf(const RigReading& reading);

// "14,074 MHz USB": the rig's frequency, at least three decimals, and its
// mode, for the tray's tooltip. Pure.
QString rigLine(const RigReading& reading);

// Bridges one rig to the logbook while the program is connected: reads the
// rig once a second and posts its status when what the logbook would be told
// changed (at most once a second, the latest reading), every five minutes
// while nothing changes, and once when the rig answers again after a
// failure. Every two seconds it asks for the commands the logbook's pages
// queued and runs them in order, reporting each; commands already waiting at
// the first ask are stale and refused. A rig that doesn't answer is tried
// again at 1 s doubling to 30 s; a logbook that doesn't answer, at 2 s
// doubling to 30 s.
//
// Owned and driven from one thread (start, stop, the destructor); state()
// from any. The logbook, the notes and the clock must outlive it. One thread
// of its own runs the polls while started.
class RadioBridge {
public:
    // httpAbandon: ends the logbook request under way at once, so that stop()
    // never waits for a logbook that hangs; httpReopen undoes it.
    RadioBridge(std::unique_ptr<Rig> rig, LogbookRadio& logbook, RadioAccount account, RadioNotes& notes,
                const OutboxClock& clock, std::function<void()> httpAbandon = {},
                std::function<void()> httpReopen = {});
    ~RadioBridge();
    RadioBridge(const RadioBridge&) = delete;
    RadioBridge& operator=(const RadioBridge&) = delete;

    void start();
    void stop();

    RadioBridgeState state() const;
    // Called on the bridge's thread after the state changed (a new reading,
    // a status posted, the rig lost or back). Set before start().
    void setChangedCallback(std::function<void()> changed);

    static constexpr std::chrono::seconds kRigPoll{1};
    static constexpr std::chrono::seconds kCommandPoll{2};
    static constexpr std::chrono::minutes kKeepAlive{5};
    static constexpr std::chrono::seconds kLongestWait{30};
    static constexpr std::chrono::milliseconds kBeatSlack{100};

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void run();
    void pollRig(TimePoint now);
    void postIfDue(TimePoint now, bool force);
    void askForCommands(TimePoint now);
    // Whether it went to the rig.
    bool runCommand(const RadioCommand& command);
    void report(const RadioCommand& command, CommandProgress progress, const QString& message = {});
    void setRig(const RadioCommand& command);
    void rigFailed(const RigError& error, TimePoint now);
    // Runs one request to the logbook; false, and the failure noted, when it failed.
    bool askLogbook(TimePoint now, const std::function<void()>& call);
    void logbookFailed(const QString& reason, TimePoint now);
    void logbookAnswered();
    void changed();

    std::unique_ptr<Rig> m_rig;
    LogbookRadio& m_logbook;
    const RadioAccount m_account;
    RadioNotes& m_notes;
    const OutboxClock& m_clock;
    std::function<void()> m_httpAbandon;
    std::function<void()> m_httpReopen;
    std::function<void()> m_changed;

    // The bridge's thread alone:
    TimePoint m_nextRigPoll{};
    TimePoint m_nextCommandAsk{};
    std::chrono::milliseconds m_rigWait{0};     // after a rig failure
    std::chrono::milliseconds m_logbookWait{0}; // after a logbook failure
    TimePoint m_logbookRetryAt{};
    TimePoint m_lastPostAt{};
    bool m_postDue = false; // the rig answers again: post even if nothing changed
    bool m_firstAsk = true;
    QString m_rigFailure;        // the failure last noted, until the rig answers
    QString m_logbookFailure;    // likewise for the logbook
    std::set<QString> m_handled; // commands run in this connection, not run twice

    mutable std::mutex m_mutex; // guards what follows
    std::condition_variable m_wake;
    bool m_stopping = false;
    RadioBridgeState m_state;
    std::thread m_thread;
};

} // namespace mvkl
