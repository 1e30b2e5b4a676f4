#pragma once

#include "outbox/OutboxEntry.h"
#include "service/UploadOutcome.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace mvkl {

class BalloonSink;
class OutboxFile;
class QsoUploader;
struct UploadSettings;
class UploadSettingsSource;

// How long the outbox waits. Tests shrink it.
struct OutboxTiming {
    std::chrono::milliseconds firstWait{5'000}; // after the first failure; doubles after each one
    std::chrono::milliseconds longestWait{300'000};
    double jitter = 0.2; // each wait is off by up to this share, either way
    // Deliveries closer together than this are shown together, the last
    // few of them only.
    std::chrono::milliseconds balloonWindow{5'000};
    std::size_t balloonsPerWindow = 5;
};

// The records of this run and those the logbook has not taken yet. A record
// that failed for a reason that may pass waits in the file and is posted
// again, in the order the records came, one at a time, while connected;
// a record the logbook refused stays as rejected for the user. While records
// wait for this logbook, new ones queue behind them. Records kept for
// another logbook address wait for the user's "retry now". Every change is
// on disk before it shows. Thread-safe; no call waits on the network.
class Outbox {
public:
    // What the handler knows of a record when it comes.
    struct Arrival {
        QDateTime received;
        QString sender;
        QString call;
        QString band;
        QString profile;
        QString servidor;
        QString indicativo;
    };

    Outbox(OutboxFile& file, QsoUploader& upload, const UploadSettingsSource& settings, BalloonSink& balloon,
           OutboxTiming timing = {});
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Off: no record goes in and none is retried by itself; those already
    // in stay, and go only when the user asks.
    void setEnabled(bool on);
    bool enabled() const;

    // Retries run between these two; disconnect() waits for the request under way.
    void connect();
    void disconnect();

    // Whether a record for this logbook must queue behind waiting ones.
    bool holdsBack(const QString& servidor, const QString& indicativo) const;
    // A record the handler posted, and what became of it.
    void handled(const Arrival& arrival, const UploadOutcome& outcome);
    // A record the handler did not post: it waits behind the others.
    // False when it could not be kept.
    bool queueBehind(const Arrival& arrival, const QString& record);

    // Newest first, at most 1,000.
    std::vector<OutboxEntry> entries() const;
    std::size_t waitingCount() const;
    void retryNow(const std::vector<std::uint64_t>& ids);
    void discard(const std::vector<std::uint64_t>& ids);
    // The waiting and rejected records among ids (all when empty) as ADIF.
    QString adifOf(const std::vector<std::uint64_t>& ids) const;
    // What went wrong with the file this run, one line each for the user:
    // a damaged file set aside, or why records are not kept.
    QStringList notices() const;
    void setChangedCallback(std::function<void()> changed);

    // Ids for other lines of the activity list, from the same count.
    std::uint64_t nextId();

private:
    struct Item {
        OutboxEntry entry;
        int failures = 0;
        bool forced = false; // the user's "retry now"
        bool posted = false; // delivered; its removal not on disk yet
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void wake(); // after any change the sender must see; under m_mutex
    void syncRemovals();
    Item newItem(const Arrival& arrival, const QString& record); // with the next id; under m_mutex
    Item* find(std::uint64_t id);
    Item* nextToSend(Clock::time_point now, Clock::time_point& wakeAt);
    bool sendable(const Item& item, const UploadSettings& settings) const;
    std::chrono::milliseconds backoff(int failures);
    void failedAgain(Item& item, const UploadOutcome& outcome);
    void trim();
    void notify(std::unique_lock<std::mutex>& lock);
    void flushBalloons(std::unique_lock<std::mutex>& lock, bool force);
    bool keep(Item& item); // to the file; false (and marked) when it can't be
    // From now on records go live only, as with the outbox off; said once.
    void stopKeeping(const QString& why);

    OutboxFile& m_file;
    QsoUploader& m_upload;
    const UploadSettingsSource& m_settings;
    BalloonSink& m_balloon;
    const OutboxTiming m_timing;

    mutable std::mutex m_mutex; // guards what follows; never held over the network
    std::condition_variable m_wake;
    std::uint64_t m_changes = 0; // counts wake(): the sender waits for it to move
    std::deque<Item> m_items;    // in the order they came
    std::uint64_t m_lastId = 0;
    bool m_enabled = true;
    bool m_keeping = true; // the file can be written
    bool m_connected = false;
    bool m_stopping = false;
    bool m_busy = false;
    std::uint64_t m_inFlight = 0;
    std::deque<QString> m_delivered; // balloons not shown yet
    Clock::time_point m_firstDelivered;
    std::function<void()> m_changed;
    std::minstd_rand m_random;
    QStringList m_notices;
    QStringList m_unshown;                 // balloons for the next connect
    std::vector<std::uint64_t> m_unsynced; // delivered, removal written, not flushed
    bool m_syncing = false;
    std::condition_variable m_syncWake;
    std::thread m_thread;
    std::thread m_syncer;
};

} // namespace mvkl
