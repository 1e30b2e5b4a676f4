#pragma once

#include "outbox/OutboxEntry.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace mvkl {

// The outbox file's format, without the file: one JSON object per line, each
// ending in '\n'. An "add" line holds a whole record (never the API key); a
// "state" line changes a record's state and reason; a "remove" line says it
// left. Replaying the lines in order gives the records kept; an entry is
// keyed by its id, so a line written twice never makes two. Pure; any thread.
namespace journal {

QByteArray addLine(const OutboxEntry& entry);
QByteArray stateLine(std::uint64_t id, OutboxEntry::State state, const QString& reason);
QByteArray removeLine(std::uint64_t id);

struct Replay {
    std::vector<OutboxEntry> entries; // kept, in the order they were added
    std::size_t lines = 0;            // whole lines read, readable or not
    bool damaged = false;             // a line that can't be read, or one cut short at the end
    std::uint64_t lastId = 0;         // the highest id of any readable line, kept or not
};

// Lines that can't be read are skipped: the records of the others still count.
Replay replay(const QByteArray& bytes);

} // namespace journal
} // namespace mvkl
