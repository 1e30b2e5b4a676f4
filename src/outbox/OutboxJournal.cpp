#include "outbox/OutboxJournal.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>

namespace mvkl::journal {

namespace {

const char* stateName(OutboxEntry::State state) {
    return state == OutboxEntry::State::Rejected ? "rejected" : "pending";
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

QByteArray lineOf(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

} // namespace

QByteArray addLine(const OutboxEntry& e) {
    return lineOf(QJsonObject{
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
    });
}

QByteArray stateLine(std::uint64_t id, OutboxEntry::State state, const QString& reason) {
    return lineOf(QJsonObject{{QStringLiteral("op"), QStringLiteral("state")},
                              {QStringLiteral("id"), QString::number(id)},
                              {QStringLiteral("state"), QLatin1String(stateName(state))},
                              {QStringLiteral("reason"), reason}});
}

QByteArray removeLine(std::uint64_t id) {
    return lineOf(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")}, {QStringLiteral("id"), QString::number(id)}});
}

Replay replay(const QByteArray& bytes) {
    Replay result;
    std::map<std::uint64_t, OutboxEntry> byId;
    std::vector<std::uint64_t> order;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) { // a line cut short
            result.damaged = true;
            break;
        }
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        ++result.lines;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        bool idOk = false;
        const std::uint64_t id = text(o, "id").toULongLong(&idOk);
        if (error.error != QJsonParseError::NoError || !idOk) {
            result.damaged = true;
            continue;
        }
        const QString op = text(o, "op");
        OutboxEntry::State state{};
        if (op == QLatin1String("add")) {
            OutboxEntry e;
            e.id = id;
            e.record = text(o, "record");
            e.profile = text(o, "profile");
            e.servidor = text(o, "servidor");
            e.indicativo = text(o, "indicativo");
            e.received = QDateTime::fromString(text(o, "received"), Qt::ISODateWithMs);
            e.sender = text(o, "sender");
            e.call = text(o, "call");
            e.band = text(o, "band");
            e.reason = text(o, "reason");
            if (!readState(o.value(QStringLiteral("state")), e.state) || e.record.isEmpty()) {
                result.damaged = true;
                continue;
            }
            if (!byId.count(id))
                order.push_back(id);
            byId[id] = e;
        } else if (op == QLatin1String("state")) {
            if (!readState(o.value(QStringLiteral("state")), state)) {
                result.damaged = true;
                continue;
            }
            if (auto it = byId.find(id); it != byId.end()) {
                it->second.state = state;
                it->second.reason = text(o, "reason");
            }
        } else if (op == QLatin1String("remove")) {
            byId.erase(id);
        } else {
            result.damaged = true;
            continue;
        }
        result.lastId = std::max(result.lastId, id);
    }
    for (std::uint64_t id : order)
        if (auto node = byId.extract(id))
            result.entries.push_back(std::move(node.mapped()));
    return result;
}

} // namespace mvkl::journal
