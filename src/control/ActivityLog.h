#pragma once

#include "control/Activity.h"
#include "control/RadioNotes.h"
#include "link/RecordNotes.h"

#include <deque>
#include <mutex>

namespace mvkl {

class Outbox;
struct OutboxEntry;

// The activity window's source: the records in the outbox, the records of
// this run that left it or went without it, the key checks and radio lines of this run and
// the outbox's notices, newest first, capped as capActivityRows does.
// Thread-safe. The outbox must outlive it; it tells the outbox to stop
// calling back when it goes.
class ActivityLog : public ActivitySource, public RecordNotes, public RadioNotes {
public:
    explicit ActivityLog(Outbox& outbox);
    ~ActivityLog() override;
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    ActivityRows rows() const override;
    std::size_t outboxSize() const override;
    void retryNow(const std::vector<std::uint64_t>& ids) override;
    void discard(const std::vector<std::uint64_t>& ids) override;
    // The records as an ADIF file of the program's unsent QSO.
    QString adifOf(const std::vector<std::uint64_t>& ids) const override;
    void setChangedCallback(std::function<void()> changed) override;

    // A key check for the logbook indicativo: accepted, or refused for reason.
    void keyCheck(const QString& indicativo, bool accepted, const QString& reason);
    // A record the handler neither posted nor kept.
    void noted(const Note& note) override;
    // A line of the radio's, under its name in the logbook.
    void radioNote(What what, const QString& radioName, const QString& text) override;

private:
    void left(const OutboxEntry& entry);
    // A line of this run that is not a record: a key check, the radio's.
    void addOwn(ActivityEntry::Kind kind, const QString& call, ActivityEntry::State state, const QString& reason);
    void changed() const;
    void listNotices(const QStringList& notices) const; // under m_mutex
    std::uint64_t ownId() const;                        // under m_mutex

    Outbox& m_outbox;
    mutable std::mutex m_mutex;              // guards what follows
    std::deque<ActivityEntry> m_records;     // of this run, done: oldest first
    mutable std::deque<ActivityEntry> m_own; // key checks and notices: oldest first
    mutable qsizetype m_noticesListed = 0;
    mutable std::uint64_t m_lastOwnId = 0;
    mutable std::size_t m_dropped = 0; // older lines no longer held
    std::function<void()> m_changed;
};

} // namespace mvkl
