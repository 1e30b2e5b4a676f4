#include "control/Activity.h"

#include <algorithm>

namespace mvkl {

QString activityStateText(const ActivityEntry& entry, const QDateTime& now) {
    switch (entry.state) {
    case ActivityEntry::State::Sent:
        return QStringLiteral("Enviado");
    case ActivityEntry::State::Pending:
        return QStringLiteral("Pendiente");
    case ActivityEntry::State::Retrying:
        return QStringLiteral("Reintento en %1 s").arg(std::max<qint64>(0, now.secsTo(entry.nextTry)));
    case ActivityEntry::State::Rejected:
        return QStringLiteral("Rechazado");
    case ActivityEntry::State::Discarded:
        return QStringLiteral("Descartado");
    case ActivityEntry::State::Accepted:
        return QStringLiteral("Aceptada");
    case ActivityEntry::State::Refused:
        return QStringLiteral("Rechazada");
    case ActivityEntry::State::Unreadable:
        return QStringLiteral("Ilegible");
    case ActivityEntry::State::Duplicate:
        return QStringLiteral("Duplicado");
    }
    return {};
}

bool activityFailed(const ActivityEntry& entry) {
    using S = ActivityEntry::State;
    switch (entry.state) {
    case S::Rejected:
    case S::Discarded:
    case S::Retrying:
    case S::Unreadable:
    case S::Duplicate:
    case S::Refused:
        return true;
    case S::Sent:
    case S::Pending:
    case S::Accepted:
        return false;
    }
    return false;
}

QString senderAddress(const QString& sender) {
    const qsizetype colon = sender.lastIndexOf(u':');
    return colon < 0 ? sender : sender.left(colon);
}

} // namespace mvkl
