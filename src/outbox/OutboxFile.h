#pragma once

#include "outbox/OutboxEntry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mvkl {

// Why the file could not be read or written, in Spanish for the user.
class OutboxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another process works this outbox.
class OutboxLocked : public OutboxError {
public:
    using OutboxError::OutboxError;
};

// The outbox on disk: a journal of one JSON object per line (a record added,
// its state changed, it left), appended and flushed to the disk before any
// call returns. Replaying the journal gives the records kept; an entry is
// keyed by its id, so a line written twice never makes two. A file with a
// line that can't be read is renamed beside it whole and never written
// again; the records of its other lines are kept in a new file. The API
// key is never stored. One process at a time works the file: load() takes an
// exclusive lock on a file beside it, held until this object goes (or the
// process ends), and a process that can't take it leaves the file alone.
// Thread-safe: a flush() waits on the disk without
// holding up the other calls.
class OutboxFile {
public:
    // $XDG_STATE_HOME/Telvanor/outbox.jsonl, ~/.local/state/... when unset.
    static QString defaultPath();

    explicit OutboxFile(QString path);
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    // The records kept, in the order they came. Rewrites the file without
    // the lines of records that left. Throws OutboxLocked when another
    // process holds the lock, OutboxError when the file can't be read.
    std::vector<OutboxEntry> load();
    // Files set aside by load(), this run.
    QStringList setAside() const {
        std::lock_guard lock(m_mutex);
        return m_setAside;
    }

    // Each durable when it returns. Throws OutboxError.
    void add(const OutboxEntry& entry);
    void setState(std::uint64_t id, OutboxEntry::State state, const QString& reason);
    void remove(std::uint64_t id);

    // For changes made in quick succession: written at once, durable after the
    // next flush(), which makes those before it durable together. Each
    // returns the number of its change, counted from 1 in this object.
    std::uint64_t removeLater(std::uint64_t id);
    // Every change written so far durable; returns the number of the last
    // one. Throws OutboxError.
    std::uint64_t flush();
    // The number of the last change known durable.
    std::uint64_t flushed() const;
    // Starts the journal afresh once no record is left in it.
    void compactIfEmpty();

    const QString& path() const { return m_path; }

private:
    struct Descriptor;

    // Under m_mutex.
    void append(const QByteArray& line, bool flush = true);
    void rewrite(const std::vector<OutboxEntry>& entries);
    void openForAppend();
    void compactIfEmptyLocked();
    void takeLock();

    const QString m_path;
    mutable std::mutex m_mutex; // guards what follows
    std::shared_ptr<Descriptor> m_fd;
    std::size_t m_live = 0; // records in the file
    std::size_t m_lines = 0;
    std::uint64_t m_written = 0; // changes written, counted from 1
    std::uint64_t m_flushed = 0; // changes known durable
    QStringList m_setAside;
    int m_lockFd = -1;
};

} // namespace mvkl
