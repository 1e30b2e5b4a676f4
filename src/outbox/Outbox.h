#pragma once

#include "outbox/OutboxClock.h"
#include "outbox/OutboxEntry.h"
#include "outbox/RetrySchedule.h"
#include "service/UploadOutcome.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace mvkl {

class BalloonSink;
class OutboxFile;
class QsoUploader;
struct UploadSettings;
class UploadSettingsSource;

// The outbox: every record that comes is written to a file (OutboxFile)
// before its first request starts, and stays there until the logbook has
// taken it, so that a record received is delivered or kept, whatever fails.
// Records go one at a time, in the order they came, while connected. A record
// that failed for a reason that may pass is posted again after a wait that
// grows (RetrySchedule), and the records for the same logbook wait behind
// it; one the logbook refused stays as rejected for the user, as does one it
// fails again and again while it takes the next. Records kept for another
// logbook address wait for the user's "retry now". When the file can't be
// written, records go once, live, and are not kept, and the user is told.
//
// Thread-safe. A call never waits for a request, except disconnect(), which
// waits for the request under way and for the changes written to reach the
// disk; calls that change the file may wait for the disk.
// Two threads of its own post and flush; they use the file, the uploader,
// the settings, the balloon and the clock given to the constructor until
// ~Outbox() joins them, so those must outlive it.
class Outbox {
public:
    // What the handler knows of a record when it comes.
    struct Arrival {
        QDateTime received;
        std::uint64_t order = 0; // nextLineOrder() when it came
        QString sender;
        QString call;
        QString band;
        QString profile;
        QString servidor;
        QString indicativo;
        QString claveApi;   // for its first try; never written to the file
        bool quiet = false; // no balloon for it: its call or band can't be read
    };

    // What became of a record given to admit().
    enum class Admission {
        Admitted, // it goes in turn, and the outbox shows how it went
        Behind,   // it waits behind records kept for the same logbook; nothing shown yet
        NotKept,  // retries are off: the caller posts it
    };

    Outbox(OutboxFile& file, QsoUploader& upload, const UploadSettingsSource& settings, BalloonSink& balloon,
           OutboxTiming timing = {}, const OutboxClock& clock = SystemClock::instance());
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Off: no record goes in and none is retried by itself; those already
    // in stay, and go only when the user asks.
    void setEnabled(bool on);
    bool enabled() const;

    // Records go between these two; disconnect() waits for the request under
    // way and for the disk to have every change written so far.
    void connect();
    void disconnect();

    // A record that came: written to the file at once, and posted, in turn,
    // once on the disk together with the others written meanwhile. When the
    // file can't be written, posted in turn all the same, and not kept.
    Admission admit(const Arrival& arrival, const QString& record);
    // A record kept without being posted now (one that came as the program
    // closes): written at once, on the disk by the time disconnect() returns
    // (with the others kept meanwhile), posted while connected like any
    // record kept. At close: disconnect(), keep them, disconnect() again.
    // False when it could not be kept.
    bool keepUnsent(const Arrival& arrival, const QString& record);
    // A record the caller posted itself (NotKept), and what became of it.
    void handled(const Arrival& arrival, const UploadOutcome& outcome);

    // The records in the outbox (waiting or rejected), newest first, at most `most`.
    std::vector<OutboxEntry> entries(std::size_t most) const;
    std::size_t waitingCount() const;
    void retryNow(const std::vector<std::uint64_t>& ids);
    void discard(const std::vector<std::uint64_t>& ids);
    // The records of the waiting and rejected ones among ids (all when
    // empty), in the order they came.
    QStringList recordsOf(const std::vector<std::uint64_t>& ids) const;
    // What went wrong with the file this run, one line each for the user:
    // a damaged file set aside, or why records are not kept.
    QStringList notices() const;

    // Called after every change, on the thread that made it, outside the
    // outbox's lock. Returns once no call of the callback it replaces is
    // under way, so that the callback's owner may go; not to be called from
    // within the callback.
    void setChangedCallback(std::function<void()> changed);
    // Called for each record that left the outbox (sent or discarded) or was
    // posted by the caller (handled()), with what became of it: on the
    // thread that made the change, under the outbox's lock, as the record
    // leaves entries(). It must not call the outbox.
    void setLeftCallback(std::function<void(const OutboxEntry&)> left);

private:
    using TimePoint = OutboxClock::TimePoint;

    struct Item {
        OutboxEntry entry;
        QString key;               // the handling's API key, for a first try; empty: the window's
        std::uint64_t addedAt = 0; // the file change that added it: posted once that is on the disk
        TimePoint due{};           // when Retrying: the next try
        int failures = 0;          // in a row
        int tries = 0;             // this run
        int serverFailures = 0;    // 5xx in a row
        bool probeNext = false;    // the record behind it goes once meanwhile
        bool live = false;         // came this run and not tried yet: goes to its own logbook
        bool owesOutcome = false;  // its outcome balloon is still to show
        bool quiet = false;
        bool unkept = false; // not in the file: the file can't be written
        bool forced = false; // the user's "retry now"
        bool posted = false; // delivered; its removal not on disk yet
    };
    struct Queue {
        std::set<std::uint64_t> ids; // waiting records for one logbook address, in order
        std::size_t kept = 0;        // of them, those not live
    };
    struct Delivery {
        std::uint64_t id;
        std::uint64_t removedAt; // the file change that removed it
    };

    void run();
    void syncRemovals();
    void wake();                                                 // after any change the sender must see; under m_mutex
    void flushSoon();                                            // for changes written but not flushed; under m_mutex
    Item newItem(const Arrival& arrival, const QString& record); // with the next id; under m_mutex
    Item* find(std::uint64_t id);
    static QString queueOf(const Item& item); // its logbook address
    void enqueue(Item& item);
    void dequeue(Item& item);
    Item* nextToSend(TimePoint now, TimePoint& wakeAt);
    // probeFor: the record in front, when this one went to tell whether the
    // logbook refuses that one alone.
    void finish(std::uint64_t id, const UploadOutcome& outcome, std::uint64_t probeFor);
    void failed(Item& item, const UploadOutcome& outcome);
    void hold(Item& head); // the live records behind a failed one wait as kept
    void done(Item& item, OutboxEntry::State state, QString reason); // leaves the outbox
    void remember(const OutboxEntry& entry);                         // a record done: to the left callback
    bool posting(const Item& item) const;
    void stopKeeping(const QString& why); // from now on records go live only; said once
    void notify(std::unique_lock<std::mutex>& lock);
    void showBalloons(std::unique_lock<std::mutex>& lock, bool force);

    OutboxFile& m_file;
    QsoUploader& m_upload;
    const UploadSettingsSource& m_settings;
    BalloonSink& m_balloon;
    const OutboxTiming m_timing;
    const OutboxClock& m_clock;

    mutable std::mutex m_mutex; // guards what follows; never held over the network
    std::condition_variable m_wake;
    std::uint64_t m_changes = 0;           // counts wake(): the sender waits for it to move
    std::map<std::uint64_t, Item> m_items; // in the outbox, by id: in the order they came
    std::map<QString, Queue> m_queues;     // by logbook address
    std::set<std::uint64_t> m_forced;      // "retry now", oldest first
    std::size_t m_waiting = 0;
    std::uint64_t m_lastId = 0;
    bool m_enabled = true;
    bool m_keeping = true; // the file can be written
    bool m_connected = false;
    bool m_stopping = false;
    bool m_busy = false;
    std::uint64_t m_inFlight = 0;
    std::uint64_t m_probeFor = 0;    // set by nextToSend()
    std::deque<QString> m_delivered; // balloons of kept records not shown yet
    TimePoint m_firstDelivered{};
    std::deque<QString> m_balloons; // to show at once
    std::function<void()> m_changed;
    int m_changedCalls = 0; // calls of m_changed under way
    std::condition_variable m_changedIdle;
    std::function<void(const OutboxEntry&)> m_leftCallback;
    std::minstd_rand m_random;
    QStringList m_notices;
    QStringList m_unshown;           // notices for the next balloon while connected
    std::deque<Delivery> m_unsynced; // delivered, removal written, not flushed
    bool m_flushWanted = false;
    bool m_syncing = false;
    std::condition_variable m_syncWake;
    std::thread m_thread;
    std::thread m_syncer;
};

} // namespace mvkl
