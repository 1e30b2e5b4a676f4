#pragma once

#include "control/Activity.h"

#include <QDateTime>
#include <QString>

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

} // namespace mvkl
