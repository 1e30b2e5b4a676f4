#include "control/InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mvkl {

namespace {

QString systemError(const char* step) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray readAll(int fd) {
    QByteArray text;
    char buffer[256];
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return text;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096;)
        text.append(buffer, n);
    return text;
}

} // namespace

QString InstanceLock::pathFor(const QString& settingsPath) {
    const QString settings = QDir::cleanPath(QFileInfo(settingsPath).absoluteFilePath());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir() &&
        QFileInfo(runtime).isWritable()) {
        // One lock per settings file, so that copies on other settings (other
        // XDG_CONFIG_HOME) don't stand in each other's way.
        const QByteArray hash = QCryptographicHash::hash(settings.toUtf8(), QCryptographicHash::Sha256).toHex();
        return QDir::cleanPath(runtime) + QStringLiteral("/mvkl-") + QString::fromLatin1(hash.left(16)) +
               QStringLiteral(".lock");
    }
    return settings + QStringLiteral(".running");
}

InstanceLock::InstanceLock(const QString& lockPath, const QString& program) : m_path(lockPath) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_problem = systemError("open");
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            m_problem = systemError("flock");
            return;
        }
        m_status = Status::Taken;
        // The holder writes its id just after taking the lock: give it a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_holder = instanceLockHolder(readAll(m_fd));
            if (m_holder.pid != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    const QByteArray text = instanceLockText(::getpid(), program);
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.constData(), text.size(), 0) != text.size()) {
        // Held all the same; only the name of the holder is missing.
        m_problem = systemError("write");
    }
    m_status = Status::Held;
}

InstanceLock::~InstanceLock() {
    if (m_fd < 0)
        return;
    // The file stays: removing it would let a start that opened it just before
    // lock a file nobody else looks at any more.
    if (m_status == Status::Held && ::ftruncate(m_fd, 0) != 0) {
        // Nothing more to do: the lock goes with the descriptor.
    }
    ::close(m_fd);
}

QByteArray instanceLockText(qint64 pid, const QString& program) {
    return QByteArray::number(pid) + ' ' + program.toUtf8() + '\n';
}

InstanceLock::Holder instanceLockHolder(const QByteArray& text) {
    InstanceLock::Holder holder;
    const QByteArray line = text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n')).trimmed();
    const qsizetype space = line.indexOf(' ');
    bool ok = false;
    const qint64 pid = line.left(space < 0 ? line.size() : space).toLongLong(&ok);
    if (ok && pid > 0)
        holder.pid = pid;
    if (space > 0)
        holder.program = QString::fromUtf8(line.mid(space + 1).trimmed());
    return holder;
}

QString alreadyRunningMessage(const InstanceLock::Holder& holder) {
    const QString program = holder.program.isEmpty() ? QStringLiteral("MVKLink") : holder.program;
    const QString pid = holder.pid > 0 ? QStringLiteral(" (proceso %1)").arg(holder.pid) : QString();
    QString text =
        QStringLiteral("%1 ya está en marcha%2 con estos ajustes; no se puede abrir otra copia.").arg(program, pid);
    if (holder.program == QLatin1String("mvkld"))
        text += QStringLiteral(" Párelo antes con «systemctl --user stop mvkld».");
    return text;
}

} // namespace mvkl
