#include "outbox/OutboxFile.h"

#include "outbox/OutboxJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvkl {

namespace {

std::string systemText(const QString& what, const QString& path) {
    return (what + QStringLiteral(" ") + path + QStringLiteral(": ")).toStdString() + std::strerror(errno);
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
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
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Telvanor/outbox.jsonl");
}

OutboxFile::OutboxFile(QString path) : m_path(std::move(path)) {}

OutboxFile::~OutboxFile() {
    if (m_lockFd >= 0)
        ::close(m_lockFd); // and with it the lock
}

void OutboxFile::takeLock() {
    if (m_lockFd >= 0)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OutboxError(("no se puede crear " + folder).toStdString());
    const QString lockPath = m_path + QStringLiteral(".lock");
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("no se puede crear"), lockPath));
    // The lock goes with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw OutboxLocked(("otra copia de MVKLink ya los usa (" + m_path + ")").toStdString());
        errno = error;
        throw OutboxError(systemText(QStringLiteral("no se puede bloquear"), lockPath));
    }
    m_lockFd = fd;
}

std::vector<OutboxEntry> OutboxFile::load() {
    std::lock_guard lock(m_mutex);
    takeLock();
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw OutboxError(("no se puede leer " + m_path + ": " + file.errorString()).toStdString());
    const QByteArray all = file.readAll();
    file.close();

    journal::Replay read = journal::replay(all);
    std::vector<OutboxEntry>& entries = read.entries;
    const bool corrupt = read.damaged;
    const std::size_t lines = read.lines;

    if (corrupt) {
        // Whole and untouched, beside the new file.
        QString aside = m_path + QStringLiteral(".corrupt-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
        for (int n = 2; QFile::exists(aside); ++n)
            aside = aside.section(QLatin1Char('~'), 0, 0) + QLatin1Char('~') + QString::number(n);
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0)
            throw OutboxError(systemText(QStringLiteral("no se puede apartar"), m_path));
        syncFolder(QFileInfo(m_path).absolutePath());
        m_setAside << aside;
        rewrite(entries);
    } else if (lines > entries.size()) {
        rewrite(entries);
    } else {
        m_live = entries.size();
        m_lines = lines;
    }
    return entries;
}

void OutboxFile::openForAppend() {
    if (m_fd)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OutboxError(("no se puede crear " + folder).toStdString());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("no se puede abrir"), m_path));
    m_fd = std::make_shared<Descriptor>(fd);
    syncFolder(folder);
}

void OutboxFile::append(const QByteArray& line, bool flush) {
    openForAppend();
    const int fd = m_fd->fd;
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (!writeAll(fd, line) || (flush && ::fsync(fd) != 0)) {
        const std::string error = systemText(QStringLiteral("no se puede escribir"), m_path);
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

void OutboxFile::rewrite(const std::vector<OutboxEntry>& entries) {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OutboxError(("no se puede crear " + folder).toStdString());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString temporary = m_path + QStringLiteral(".new");
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("no se puede crear"), temporary));
    QByteArray bytes;
    for (const OutboxEntry& e : entries)
        bytes += journal::addLine(e);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw OutboxError(systemText(QStringLiteral("no se puede escribir"), m_path));
    syncFolder(folder);
    m_fd.reset();
    m_live = entries.size();
    m_lines = entries.size();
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
    {
        std::lock_guard lock(m_mutex);
        if (m_flushed == m_written)
            return m_flushed;
        fd = m_fd;
        upTo = m_written;
    }
    // Outside the lock: the other calls go on while the disk works. A
    // descriptor replaced meanwhile belonged to a file whose lines are all in
    // the new one, already flushed.
    if (fd && ::fsync(fd->fd) != 0)
        throw OutboxError(systemText(QStringLiteral("no se puede escribir"), m_path));
    std::lock_guard lock(m_mutex);
    m_flushed = std::max(m_flushed, upTo);
    return m_flushed;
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
