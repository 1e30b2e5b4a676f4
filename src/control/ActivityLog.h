#pragma once

#include "control/Activity.h"
#include "link/RecordNotes.h"

#include <deque>
#include <mutex>

namespace mvkl {

class Outbox;

// The activity window's source: the records of this run and of the outbox,
// and the key checks of this run. Thread-safe.
class ActivityLog : public ActivitySource, public RecordNotes {
public:
    explicit ActivityLog(Outbox& outbox);
    ~ActivityLog() override;

    std::vector<ActivityEntry> entries() const override;
    std::size_t outboxSize() const override;
    void retryNow(const std::vector<std::uint64_t>& ids) override;
    void discard(const std::vector<std::uint64_t>& ids) override;
    QString adifOf(const std::vector<std::uint64_t>& ids) const override;
    void setChangedCallback(std::function<void()> changed) override;

    // A key check for the logbook indicativo: accepted, or refused for reason.
    void keyCheck(const QString& indicativo, bool accepted, const QString& reason);
    // A record the handler neither posted nor kept.
    void noted(const Note& note) override;

private:
    void changed() const;
    void listNotices() const; // under m_mutex

    Outbox& m_outbox;
    mutable std::mutex m_mutex;                    // guards what follows
    mutable std::deque<ActivityEntry> m_keyChecks; // and notices of the outbox, newest first
    mutable qsizetype m_noticesListed = 0;
    std::function<void()> m_changed;
};

} // namespace mvkl
