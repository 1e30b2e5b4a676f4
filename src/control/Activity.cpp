#include "control/Activity.h"

#include <algorithm>

namespace mvkl {

ActivityRows capActivityRows(std::vector<ActivityEntry> newestFirst, std::size_t leftOutBefore) {
    ActivityRows rows;
    rows.leftOut = leftOutBefore;
    const auto finished = [](const ActivityEntry& e) { return !e.inOutbox(); };
    const auto sent = [](const ActivityEntry& e) { return !e.inOutbox() && e.state == ActivityEntry::State::Sent; };
    std::size_t excess = newestFirst.size() > kActivityRows ? newestFirst.size() - kActivityRows : 0;
    // Marks the oldest lines that may go, up to what is too many.
    std::vector<bool> drop(newestFirst.size(), false);
    for (const auto& mayGo :
         {std::function<bool(const ActivityEntry&)>(sent), std::function<bool(const ActivityEntry&)>(finished)})
        for (std::size_t i = newestFirst.size(); i-- > 0 && excess > 0;)
            if (!drop[i] && mayGo(newestFirst[i])) {
                drop[i] = true;
                --excess;
            }
    rows.shown.reserve(newestFirst.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        if (drop[i])
            ++rows.leftOut;
        else
            rows.shown.push_back(std::move(newestFirst[i]));
    }
    return rows;
}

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
    case ActivityEntry::State::Unavailable:
        return QStringLiteral("No disponible");
    case ActivityEntry::State::Available:
        return QStringLiteral("Disponible");
    case ActivityEntry::State::Done:
        return QStringLiteral("Hecha");
    case ActivityEntry::State::Failed:
        return QStringLiteral("Fallida");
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
    case S::Unavailable:
    case S::Failed:
        return true;
    case S::Sent:
    case S::Pending:
    case S::Accepted:
    case S::Available:
    case S::Done:
        return false;
    }
    return false;
}

QString senderAddress(const QString& sender) {
    const qsizetype colon = sender.lastIndexOf(u':');
    return colon < 0 ? sender : sender.left(colon);
}

} // namespace mvkl
