#pragma once

// Activity lines for the tests of what is written of them: one record line,
// its id also its second after a fixed moment.

#include "control/Activity.h"

#include <QDateTime>

#include <cstdint>

namespace mvkl::test {

inline const QDateTime kLinesStart = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

inline ActivityEntry recordLine(std::uint64_t id, ActivityEntry::State state, const QString& reason = {}) {
    ActivityEntry entry;
    entry.id = id;
    entry.received = kLinesStart.addSecs(static_cast<qint64>(id));
    entry.sender = QStringLiteral("127.0.0.1:50000");
    entry.call = QStringLiteral("EA1AA");
    entry.band = QStringLiteral("20M");
    entry.state = state;
    entry.reason = reason;
    return entry;
}

} // namespace mvkl::test
