#include "outbox/OutboxFile.h"

#include "outbox/OutboxDisk.h"
#include "outbox/OutboxJournal.h"
#include "text/XdgFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvkl {

namespace {

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

std::string systemText(const QString& what, const QString& path) {
    return (what + QStringLiteral(" ") + path + QStringLiteral(": ")).toStdString() + std::strerror(errno);
}

// Makes a rename inside the folder survive a power cut.
void syncFolder(const QString& folder) {
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file the writes go to: the final target when the path is a symbolic
// link, so that the link stays and a dangling one gets its file; empty for
// a loop of links.
QString writeTarget(const QString& path) {
    QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    for (int depth = 0; depth < 40; ++depth) {
        info.setFile(info.symLinkTarget());
        if (!info.isSymLink())
            return info.absoluteFilePath();
    }
    return {};
}

void makeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw OutboxError(("no se puede crear " + folder).toStdString());
    ::chmod(nativePath(folder).constData(), 0700);
}

} // namespace

// The open journal. Shared so that a flush on one thread keeps it open while
// another thread replaces it.
struct OutboxFile::Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

QString OutboxFile::defaultPath() {
    return xdgBaseFolder("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Telvanor/outbox.jsonl");
}

OutboxFile::OutboxFile(QString path, OutboxDisk* disk)
    : m_path(std::move(path)), m_disk(disk ? *disk : OutboxDisk::system()) {}

OutboxFile::~OutboxFile() {
    if (m_lockFd >= 0)
        ::close(m_lockFd); // and with it the lock
}

bool OutboxFile::takeLock() {
    const QString lockPath = m_target + QStringLiteral(".lock");
    const int fd = ::open(nativePath(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The lock goes with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw OutboxLocked(("otra copia de MVKLink ya los usa (" + m_path + ")").toStdString());
        errno = error;
        return false;
    }
    m_lockFd = fd;
    return true;
}

OutboxFile::Loaded OutboxFile::load() {
    std::lock_guard lock(m_mutex);
    Loaded loaded;
    try {
        m_target = writeTarget(m_path);
        if (m_target.isEmpty())
            throw OutboxError(("no se puede escribir " + m_path + ": demasiados enlaces").toStdString());
        makeFolder(QFileInfo(m_target).absolutePath());
        // A lock that can't even be made means a folder nobody can write:
        // the records can still be read and shown.
        if (m_lockFd < 0 && !takeLock())
            throw OutboxError(
                systemText(QStringLiteral("no se puede escribir en"), QFileInfo(m_target).absolutePath()));
    } catch (const OutboxLocked&) {
        throw;
    } catch (const OutboxError& e) {
        m_unwritable = true;
        loaded.unwritable = QString::fromStdString(e.what());
    }

    // A dangling link counts as no file yet.
    struct stat st {};
    const bool exists = ::stat(nativePath(m_path).constData(), &st) == 0;
    QFile file(m_path);
    if (exists) {
        if (!file.open(QIODevice::ReadOnly))
            throw OutboxError(("no se puede leer " + m_path + ": " + file.errorString()).toStdString());
        journal::Replay read = journal::replay(file.readAll());
        file.close();
        loaded.entries = std::move(read.entries);
        loaded.lastId = read.lastId;
        m_live = loaded.entries.size();
        m_lines = read.lines;
        if (!m_unwritable) {
            try {
                // Written afresh whenever it holds anything: that also shows
                // the disk takes writes, so that no record kept is posted
                // whose removal could not be written.
                if (read.damaged)
                    replaceDamaged(loaded.entries);
                else if (read.lines > 0)
                    rewrite(loaded.entries);
            } catch (const OutboxError& e) {
                // The file stays as it was, and is not written this run: a
                // line cut short would spoil the next one appended.
                m_unwritable = true;
                loaded.unwritable = QString::fromStdString(e.what());
            }
        }
    }
    if (!m_unwritable && exists) { // else the lock showed the folder can be written
        try {
            openForAppend();
        } catch (const OutboxError& e) {
            m_unwritable = true;
            loaded.unwritable = QString::fromStdString(e.what());
        }
    }
    return loaded;
}

void OutboxFile::replaceDamaged(const std::vector<OutboxEntry>& entries) {
    // The damaged file whole and untouched beside the new one, which is
    // written first: a failure leaves everything as it was.
    const QString temporary = writeTemporary(entries);
    QString aside = m_target + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
    for (int n = 2; QFile::exists(aside); ++n)
        aside = aside.section(QLatin1Char('~'), 0, 0) + QLatin1Char('~') + QString::number(n);
    if (::rename(nativePath(m_target).constData(), nativePath(aside).constData()) != 0) {
        const std::string error = systemText(QStringLiteral("no se puede apartar"), m_target);
        ::unlink(nativePath(temporary).constData());
        throw OutboxError(error);
    }
    if (::rename(nativePath(temporary).constData(), nativePath(m_target).constData()) != 0) {
        const std::string error = systemText(QStringLiteral("no se puede escribir"), m_target);
        ::rename(nativePath(aside).constData(), nativePath(m_target).constData());
        ::unlink(nativePath(temporary).constData());
        throw OutboxError(error);
    }
    syncFolder(QFileInfo(m_target).absolutePath());
    m_setAside << aside;
    replaced(entries.size());
}

QString OutboxFile::writeTemporary(const std::vector<OutboxEntry>& entries) {
    const QString temporary = m_target + QStringLiteral(".new");
    const int fd = ::open(nativePath(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("no se puede crear"), temporary));
    QByteArray bytes;
    for (const OutboxEntry& e : entries)
        bytes += journal::addLine(e);
    const bool written = m_disk.write(fd, temporary, bytes) && m_disk.sync(fd, temporary);
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(nativePath(temporary).constData());
        errno = error;
        throw OutboxError(systemText(QStringLiteral("no se puede escribir"), temporary));
    }
    return temporary;
}

void OutboxFile::rewrite(const std::vector<OutboxEntry>& entries) {
    const QString temporary = writeTemporary(entries);
    if (::rename(nativePath(temporary).constData(), nativePath(m_target).constData()) != 0) {
        const std::string error = systemText(QStringLiteral("no se puede escribir"), m_target);
        ::unlink(nativePath(temporary).constData());
        throw OutboxError(error);
    }
    syncFolder(QFileInfo(m_target).absolutePath());
    replaced(entries.size());
}

void OutboxFile::replaced(std::size_t entries) {
    m_fd.reset();
    m_live = entries;
    m_lines = entries;
    m_flushed = m_written; // every line of the new file is on the disk
}

void OutboxFile::openForAppend() {
    if (m_fd)
        return;
    if (m_target.isEmpty())
        m_target = writeTarget(m_path);
    if (m_unwritable || m_target.isEmpty())
        throw OutboxError(("no se puede escribir " + m_path).toStdString());
    const QString folder = QFileInfo(m_target).absolutePath();
    makeFolder(folder);
    const int fd = ::open(nativePath(m_target).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("no se puede abrir"), m_target));
    m_fd = std::make_shared<Descriptor>(fd);
    syncFolder(folder);
}

void OutboxFile::append(const QByteArray& line, bool flush) {
    openForAppend();
    const int fd = m_fd->fd;
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (!m_disk.write(fd, m_target, line) || (flush && !m_disk.sync(fd, m_target))) {
        const std::string error = systemText(QStringLiteral("no se puede escribir"), m_target);
        // A line half written would spoil the next one: cut it off. Should
        // that fail too, the reader sets the file aside.
        if (before >= 0 && ::ftruncate(fd, before) == 0)
            ::fsync(fd);
        m_fd.reset();
        throw OutboxError(error);
    }
    ++m_lines;
    ++m_written;
    if (flush)
        m_flushed = m_written;
}

void OutboxFile::add(const OutboxEntry& entry) {
    std::lock_guard lock(m_mutex);
    append(journal::addLine(entry));
    ++m_live;
}

void OutboxFile::setState(std::uint64_t id, OutboxEntry::State state, const QString& reason) {
    std::lock_guard lock(m_mutex);
    append(journal::stateLine(id, state, reason));
}

void OutboxFile::remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    append(journal::removeLine(id));
    if (m_live > 0)
        --m_live;
    compactIfEmptyLocked();
}

std::uint64_t OutboxFile::addLater(const OutboxEntry& entry) {
    std::lock_guard lock(m_mutex);
    append(journal::addLine(entry), false);
    ++m_live;
    return m_written;
}

std::uint64_t OutboxFile::removeLater(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    append(journal::removeLine(id), false);
    if (m_live > 0)
        --m_live;
    return m_written;
}

std::uint64_t OutboxFile::flush() {
    std::shared_ptr<Descriptor> fd;
    std::uint64_t upTo = 0;
    QString target;
    {
        std::lock_guard lock(m_mutex);
        if (m_flushed == m_written)
            return m_flushed;
        fd = m_fd;
        upTo = m_written;
        target = m_target;
    }
    // Outside the lock: the other calls go on while the disk works. A
    // descriptor replaced meanwhile belonged to a file whose lines are all in
    // the new one, already flushed.
    if (fd && !m_disk.sync(fd->fd, target))
        throw OutboxError(systemText(QStringLiteral("no se puede escribir"), target));
    std::lock_guard lock(m_mutex);
    m_flushed = std::max(m_flushed, upTo);
    return m_flushed;
}

std::uint64_t OutboxFile::written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::uint64_t OutboxFile::flushed() const {
    std::lock_guard lock(m_mutex);
    return m_flushed;
}

void OutboxFile::compactIfEmpty() {
    std::lock_guard lock(m_mutex);
    compactIfEmptyLocked();
}

void OutboxFile::compactIfEmptyLocked() {
    // Empty again: start the journal afresh rather than let it grow for good.
    if (m_live == 0 && m_lines > 0)
        rewrite({});
}

} // namespace mvkl
