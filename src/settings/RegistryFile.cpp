#include "settings/RegistryFile.h"

#include "settings/RegistryText.h"
#include "text/XdgFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvkl {

namespace {

constexpr int kLockWaitMs = 10000;

QString hivePath(const QString& subKey) {
    const QString root = QStringLiteral("HKEY_CURRENT_USER");
    return subKey.isEmpty() ? root : root + QLatin1Char('\\') + subKey;
}

// Creates the folder and any missing parent, each owner-only.
bool makeFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    if (info.exists() || info.isRoot() || !makeFolder(info.absolutePath()))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || (errno == EEXIST && QFileInfo(folder).isDir());
}

// Makes a rename inside the folder survive a power cut.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a write replaces: the final target when the path is a symbolic
// link, so that the link stays and a dangling one gets its file; empty for a
// loop of links.
QString writeTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40; ++depth) {
        if (!info.isSymLink())
            return info.absoluteFilePath();
        info.setFile(info.symLinkTarget());
    }
    return {};
}

enum class ReadStatus { Read, Missing, Unreadable, Corrupt };

// Says where a refused file went wrong, so that the user or a helper can find
// it; the dialogs only say that it was refused. The stored API key stays out
// of the log, scrambled as it is.
void reportRefusedFile(const QString& path, const RegistryText::ParseFailure& failure) {
    QString line = failure.text;
    if (line.startsWith(QLatin1String("\"claveapi\"="), Qt::CaseInsensitive))
        line = QStringLiteral("\"claveapi\"=...");
    const QString where = failure.line == 0 ? QStringLiteral("its text") : QStringLiteral("line %1").arg(failure.line);
    std::fprintf(stderr, "MVKLink: settings file %s not read, %s: %s\n", qPrintable(path), qPrintable(where),
                 qPrintable(line));
}

ReadStatus readHive(const QString& path, RegistryHive& hive) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? ReadStatus::Unreadable : ReadStatus::Missing;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ReadStatus::Unreadable;
    RegistryText::ParseFailure failure;
    auto parsed = RegistryText::parse(bytes, &failure);
    if (!parsed) {
        reportRefusedFile(path, failure);
        return ReadStatus::Corrupt;
    }
    hive = std::move(*parsed);
    return ReadStatus::Read;
}

} // namespace

RegistryFile::RegistryFile(QString path) : m_path(std::move(path)) {}

QString RegistryFile::defaultPath() {
    return QDir::cleanPath(xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
                           QStringLiteral("/Telvanor/MVKLink.reg"));
}

RegistryFile::OpenedKey RegistryFile::openKey(const QString& subKey) const {
    RegistryHive hive;
    switch (readHive(m_path, hive)) {
    case ReadStatus::Read:
        break;
    case ReadStatus::Corrupt:
        return {OpenStatus::Corrupt, {}};
    case ReadStatus::Missing:
    case ReadStatus::Unreadable:
        return {OpenStatus::CannotOpen, {}};
    }
    const QString path = hivePath(subKey);
    if (!RegistryHive::isValidKeyPath(path))
        return {OpenStatus::CannotOpen, {}};
    if (const RegistryKey* key = hive.findKey(path))
        return {OpenStatus::Opened, *key};
    if (subKey.isEmpty() || hive.hasKey(path))
        return {OpenStatus::Opened, RegistryKey{path, {}}};
    return {OpenStatus::CannotOpen, {}};
}

RegistryFile::WriteStatus RegistryFile::setValue(const QString& subKey, const QString& name,
                                                 const RegistryValue& value) {
    const QString path = hivePath(subKey);
    if (!RegistryHive::isValidKeyPath(path))
        return WriteStatus::KeyNotCreated;
    if (!RegistryHive::isValidValueName(name))
        return WriteStatus::Failed;
    if (!makeFolder(QFileInfo(m_path).absolutePath()))
        return WriteStatus::KeyNotCreated;
    const QString target = writeTarget(m_path);
    if (target.isEmpty())
        return WriteStatus::Failed;
    const QString folder = QFileInfo(target).absolutePath();
    if (!makeFolder(folder))
        return WriteStatus::Failed;

    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        return WriteStatus::Failed;

    RegistryHive hive;
    switch (readHive(target, hive)) {
    case ReadStatus::Read:
    case ReadStatus::Missing:
        break;
    case ReadStatus::Unreadable:
        return WriteStatus::KeyNotCreated;
    case ReadStatus::Corrupt:
        return WriteStatus::Failed; // never overwrite what we can't read back
    }
    hive.createKey(path).setValue(name, value);
    const QByteArray bytes = RegistryText::serialize(hive);

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return WriteStatus::Failed;
    // Tighten before the first byte: the file holds the API key.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0 || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return WriteStatus::Failed;
    }
    if (m_beforeReplace)
        m_beforeReplace();
    if (!file.commit())
        return WriteStatus::Failed;
    syncFolder(folder);
    return WriteStatus::Written;
}

} // namespace mvkl
