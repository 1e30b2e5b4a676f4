#pragma once

#include "outbox/OutboxEntry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace mvkl {

class OutboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outbox on disk: a journal of one JSON object per line (a record added,
// its state changed, it left), appended and flushed to the disk before any
// call returns. Replaying the journal gives the records kept; an entry is
// keyed by its id, so a line written twice never makes two. A file with a
// line that can't be read is renamed beside it whole and never written
// again; the records of its other lines are kept in a new file. The API
// key is never stored. One thread at a time.
class OutboxFile {
public:
    // $XDG_STATE_HOME/Telvanor/outbox.jsonl, ~/.local/state/... when unset.
    static QString defaultPath();

    explicit OutboxFile(QString path);
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    // The records kept, in the order they came. Rewrites the file without
    // the lines of records that left. Throws OutboxError.
    std::vector<OutboxEntry> load();
    // Files set aside by load(), this run.
    const QStringList& setAside() const { return m_setAside; }

    // Each durable when it returns. Throws OutboxError.
    void add(const OutboxEntry& entry);
    void setState(std::uint64_t id, OutboxEntry::State state, const QString& reason);
    void remove(std::uint64_t id);

    // A removal written but not yet flushed, for removals made in quick
    // succession: flushed together by syncing a handle from syncHandle()
    // (which any thread may do), then compactIfEmpty().
    void removeUnsynced(std::uint64_t id);
    // A new descriptor of the file (-1 when none is open); the caller closes it.
    int syncHandle() const;
    // Starts the journal afresh once no record is left in it.
    void compactIfEmpty();

    const QString& path() const { return m_path; }

private:
    void append(const QByteArray& line, bool flush = true);
    void rewrite(const std::vector<OutboxEntry>& entries);
    void openForAppend();

    QString m_path;
    int m_fd = -1;
    std::size_t m_live = 0; // records in the file
    std::size_t m_lines = 0;
    QStringList m_setAside;
};

} // namespace mvkl
