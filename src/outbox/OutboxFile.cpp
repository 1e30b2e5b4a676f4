#include "outbox/OutboxFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvkl {

namespace {

const char* stateName(OutboxEntry::State state) {
    switch (state) {
    case OutboxEntry::State::Rejected:
        return "rejected";
    default:
        return "pending";
    }
}

std::string systemText(const QString& what, const QString& path) {
    return (what + QStringLiteral(" ") + path + QStringLiteral(": ")).toStdString() + std::strerror(errno);
}

QByteArray lineOf(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject addLine(const OutboxEntry& e) {
    return QJsonObject{
        {QStringLiteral("op"), QStringLiteral("add")},
        {QStringLiteral("id"), QString::number(e.id)},
        {QStringLiteral("record"), e.record},
        {QStringLiteral("profile"), e.profile},
        {QStringLiteral("servidor"), e.servidor},
        {QStringLiteral("indicativo"), e.indicativo},
        {QStringLiteral("received"), e.received.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("sender"), e.sender},
        {QStringLiteral("call"), e.call},
        {QStringLiteral("band"), e.band},
        {QStringLiteral("state"), QLatin1String(stateName(e.state))},
        {QStringLiteral("reason"), e.reason},
    };
}

bool readState(const QJsonValue& value, OutboxEntry::State& state) {
    if (value.toString() == QLatin1String("pending"))
        state = OutboxEntry::State::Pending;
    else if (value.toString() == QLatin1String("rejected"))
        state = OutboxEntry::State::Rejected;
    else
        return false;
    return true;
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

QString OutboxFile::defaultPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Telvanor/outbox.jsonl");
}

OutboxFile::OutboxFile(QString path) : m_path(std::move(path)) {}

OutboxFile::~OutboxFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<OutboxEntry> OutboxFile::load() {
    std::map<std::uint64_t, OutboxEntry> byId;
    std::vector<std::uint64_t> order;
    QFile file(m_path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw OutboxError(("can't read " + m_path + ": " + file.errorString()).toStdString());
    const QByteArray all = file.readAll();
    file.close();

    bool corrupt = false;
    std::size_t lines = 0;
    qsizetype start = 0;
    while (start < all.size()) {
        const qsizetype end = all.indexOf('\n', start);
        if (end < 0) { // a line cut short
            corrupt = true;
            break;
        }
        const QByteArray line = all.mid(start, end - start);
        start = end + 1;
        ++lines;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        bool idOk = false;
        const std::uint64_t id = o.value(QStringLiteral("id")).toString().toULongLong(&idOk);
        const QString op = o.value(QStringLiteral("op")).toString();
        if (error.error != QJsonParseError::NoError || !idOk) {
            corrupt = true; // the good lines around it still count
            continue;
        }
        if (op == QLatin1String("add")) {
            OutboxEntry e;
            e.id = id;
            e.record = o.value(QStringLiteral("record")).toString();
            e.profile = o.value(QStringLiteral("profile")).toString();
            e.servidor = o.value(QStringLiteral("servidor")).toString();
            e.indicativo = o.value(QStringLiteral("indicativo")).toString();
            e.received = QDateTime::fromString(o.value(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
            e.sender = o.value(QStringLiteral("sender")).toString();
            e.call = o.value(QStringLiteral("call")).toString();
            e.band = o.value(QStringLiteral("band")).toString();
            e.reason = o.value(QStringLiteral("reason")).toString();
            if (!readState(o.value(QStringLiteral("state")), e.state) || e.record.isEmpty()) {
                corrupt = true;
                continue;
            }
            if (!byId.count(id))
                order.push_back(id);
            byId[id] = e;
        } else if (op == QLatin1String("state")) {
            auto it = byId.find(id);
            OutboxEntry::State state;
            if (!readState(o.value(QStringLiteral("state")), state)) {
                corrupt = true;
                continue;
            }
            if (it != byId.end()) {
                it->second.state = state;
                it->second.reason = o.value(QStringLiteral("reason")).toString();
            }
        } else if (op == QLatin1String("remove")) {
            byId.erase(id);
        } else {
            corrupt = true;
        }
    }

    std::vector<OutboxEntry> entries;
    for (std::uint64_t id : order)
        if (auto it = byId.find(id); it != byId.end())
            entries.push_back(it->second);

    if (corrupt) {
        // Whole and untouched, beside the new file.
        QString aside = m_path + QStringLiteral(".corrupt-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
        for (int n = 2; QFile::exists(aside); ++n)
            aside = aside.section(QLatin1Char('~'), 0, 0) + QLatin1Char('~') + QString::number(n);
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0)
            throw OutboxError(systemText(QStringLiteral("can't set aside"), m_path));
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
    if (m_fd >= 0)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OutboxError(("can't create " + folder).toStdString());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw OutboxError(systemText(QStringLiteral("can't open"), m_path));
    syncFolder(folder);
}

void OutboxFile::append(const QByteArray& line, bool flush) {
    openForAppend();
    const off_t before = ::lseek(m_fd, 0, SEEK_END);
    if (!writeAll(m_fd, line) || (flush && ::fsync(m_fd) != 0)) {
        const std::string error = systemText(QStringLiteral("can't write"), m_path);
        // A line half written would spoil the next one: cut it off. Should
        // that fail too, the reader sets the file aside.
        if (before >= 0 && ::ftruncate(m_fd, before) == 0)
            ::fsync(m_fd);
        ::close(m_fd);
        m_fd = -1;
        throw OutboxError(error);
    }
    ++m_lines;
}

void OutboxFile::rewrite(const std::vector<OutboxEntry>& entries) {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw OutboxError(("can't create " + folder).toStdString());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString temporary = m_path + QStringLiteral(".new");
    const int fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OutboxError(systemText(QStringLiteral("can't create"), temporary));
    QByteArray bytes;
    for (const OutboxEntry& e : entries)
        bytes += lineOf(addLine(e));
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw OutboxError(systemText(QStringLiteral("can't write"), m_path));
    syncFolder(folder);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_live = entries.size();
    m_lines = entries.size();
}

void OutboxFile::add(const OutboxEntry& entry) {
    append(lineOf(addLine(entry)));
    ++m_live;
}

void OutboxFile::setState(std::uint64_t id, OutboxEntry::State state, const QString& reason) {
    append(lineOf(QJsonObject{{QStringLiteral("op"), QStringLiteral("state")},
                              {QStringLiteral("id"), QString::number(id)},
                              {QStringLiteral("state"), QLatin1String(stateName(state))},
                              {QStringLiteral("reason"), reason}}));
}

void OutboxFile::remove(std::uint64_t id) {
    append(lineOf(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")}, {QStringLiteral("id"), QString::number(id)}}));
    if (m_live > 0)
        --m_live;
    compactIfEmpty();
}

void OutboxFile::removeUnsynced(std::uint64_t id) {
    append(lineOf(QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")},
                              {QStringLiteral("id"), QString::number(id)}}),
           false);
    if (m_live > 0)
        --m_live;
}

int OutboxFile::syncHandle() const {
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

void OutboxFile::compactIfEmpty() {
    // Empty again: start the journal afresh rather than let it grow for good.
    if (m_live == 0 && m_lines > 0)
        rewrite({});
}

} // namespace mvkl
