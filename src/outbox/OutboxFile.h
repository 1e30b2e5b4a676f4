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

class OutboxDisk;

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

// The outbox on disk: a journal (OutboxJournal) appended and flushed to the
// disk before any call returns, unless it says otherwise. Replaying the
// journal gives the records kept. A file with a line that can't be read is
// renamed beside it whole and never written again; the records of its other
// lines are kept in a new file. A file is rewritten only through a new file
// renamed over it, so a failure leaves it as it was. One process at a time
// works the file: load() takes an exclusive lock on a file beside it, held
// until this object goes (or the process ends), and a process that can't
// take it leaves the file alone. A symbolic link in its place stays: the
// writes go to the file it leads to. Thread-safe: a flush() waits on the disk
// without holding up the other calls.
class OutboxFile {
public:
    struct Loaded {
        std::vector<OutboxEntry> entries; // kept, in the order they came
        std::uint64_t lastId = 0;         // the highest id the file has held: new records take higher ones
        QString unwritable;               // why the file can't be written this run; empty when it can
    };

    // $XDG_STATE_HOME/Telvanor/outbox.jsonl, ~/.local/state/... when unset.
    static QString defaultPath();

    // disk: the system's when null; must outlive this object.
    explicit OutboxFile(QString path, OutboxDisk* disk = nullptr);
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    // Takes the lock, reads the records kept and writes the file afresh
    // with them alone. A file that can be read but not
    // written gives its records all the same, and the reason; every later
    // write then throws. Throws OutboxLocked when another process holds the
    // lock, OutboxError when the file can't be read.
    Loaded load();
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
    std::uint64_t addLater(const OutboxEntry& entry);
    std::uint64_t removeLater(std::uint64_t id);
    // Every change written so far durable; returns the number of the last
    // one. Throws OutboxError.
    std::uint64_t flush();
    // The number of the last change written, and of the last known durable.
    std::uint64_t written() const;
    std::uint64_t flushed() const;
    // Starts the journal afresh once no record is left in it.
    void compactIfEmpty();

    const QString& path() const { return m_path; }

private:
    struct Descriptor;

    // Under m_mutex.
    bool takeLock();
    void append(const QByteArray& line, bool flush = true);
    QString writeTemporary(const std::vector<OutboxEntry>& entries);
    void rewrite(const std::vector<OutboxEntry>& entries);
    void replaceDamaged(const std::vector<OutboxEntry>& entries);
    void replaced(std::size_t entries);
    void openForAppend();
    void compactIfEmptyLocked();

    const QString m_path;
    QString m_target; // where the writes go: m_path, or the file its symbolic links lead to
    OutboxDisk& m_disk;
    mutable std::mutex m_mutex; // guards what follows
    std::shared_ptr<Descriptor> m_fd;
    std::size_t m_live = 0; // records in the file
    std::size_t m_lines = 0;
    std::uint64_t m_written = 0; // changes written, counted from 1
    std::uint64_t m_flushed = 0; // changes known durable
    bool m_unwritable = false;
    QStringList m_setAside;
    int m_lockFd = -1;
};

} // namespace mvkl
