#pragma once

#include "control/Activity.h"
#include "control/JournalLine.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mvkl {

// Turns snapshots of the activity list into journal entries: each line that
// is new, or whose state, reason or next try changed since the last
// snapshot, once, oldest first. Lines that drop off the list are forgotten.
// One thread at a time.
class ActivityJournal {
public:
    // Takes the list as it stands without writing it (records kept by an
    // earlier run); returns how many of them wait to be sent.
    std::size_t remember(const std::vector<ActivityEntry>& entries);
    // What changed since the last snapshot; `entries` newest first.
    std::vector<JournalEntry> changes(const std::vector<ActivityEntry>& entries, const QDateTime& now);

private:
    struct Seen {
        ActivityEntry::State state;
        QString reason;
        QDateTime nextTry;
        bool operator==(const Seen&) const = default;
    };
    static Seen seenOf(const ActivityEntry& entry);

    std::unordered_map<std::uint64_t, Seen> m_seen;
};

} // namespace mvkl
