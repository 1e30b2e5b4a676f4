#pragma once

#include "control/Activity.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mvkl {

// Syslog levels, as the system journal reads them from a "<N>" before a line.
enum class JournalLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

struct JournalEntry {
    JournalLevel level = JournalLevel::Info;
    QString text;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// "<N>" and the text on one line: line breaks, tabs and other control
// characters become single spaces. Pure.
QString journalLine(const JournalEntry& entry);

// text with every occurrence of key written as eight asterisks. Pure.
QString withoutKey(const QString& text, const QString& key);

// A line of the activity list as the journal gets it: the record's call,
// band, sender and state with its reason, or the key check's logbook and
// outcome. Never the record itself. Pure.
JournalEntry activityJournalEntry(const ActivityEntry& entry, const QDateTime& now);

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
