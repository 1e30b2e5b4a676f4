#include "control/JournalLine.h"

namespace mvkl {

namespace {

JournalLevel levelOf(ActivityEntry::State state) {
    switch (state) {
    case ActivityEntry::State::Sent:
    case ActivityEntry::State::Pending:
    case ActivityEntry::State::Accepted:
    case ActivityEntry::State::Available:
    case ActivityEntry::State::Done:
        return JournalLevel::Info;
    case ActivityEntry::State::Duplicate:
        return JournalLevel::Notice;
    case ActivityEntry::State::Retrying:
    case ActivityEntry::State::Discarded:
    case ActivityEntry::State::Unreadable:
    case ActivityEntry::State::Unavailable:
    case ActivityEntry::State::Failed:
        return JournalLevel::Warning;
    case ActivityEntry::State::Rejected:
    case ActivityEntry::State::Refused:
        return JournalLevel::Error;
    }
    return JournalLevel::Info;
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

QString journalLine(const JournalEntry& entry) {
    QString line = QStringLiteral("<%1>").arg(static_cast<int>(entry.level));
    line.reserve(line.size() + entry.text.size());
    bool space = false; // a run of control characters is one space
    for (QChar c : entry.text) {
        const bool control =
            c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        if (control) {
            if (!space)
                line += QLatin1Char(' ');
            space = true;
            continue;
        }
        line += c;
        space = false;
    }
    return line;
}

QString withoutKey(const QString& text, const QString& key) {
    if (key.isEmpty())
        return text;
    QString result = text;
    return result.replace(key, QStringLiteral("********"));
}

JournalEntry activityJournalEntry(const ActivityEntry& entry, const QDateTime& now) {
    QString text;
    if (entry.kind == ActivityEntry::Kind::KeyCheck)
        text = QStringLiteral("Clave API de %1: %2").arg(orDash(entry.call), activityStateText(entry, now));
    else if (entry.kind == ActivityEntry::Kind::Radio)
        text = QStringLiteral("Radio %1: %2").arg(orDash(entry.call), activityStateText(entry, now));
    else
        text = QStringLiteral("QSO %1 %2 de %3: %4")
                   .arg(orDash(entry.call), orDash(entry.band), orDash(entry.sender), activityStateText(entry, now));
    if (!entry.reason.isEmpty())
        text += QStringLiteral(" (") + entry.reason + QLatin1Char(')');
    return {levelOf(entry.state), text};
}

} // namespace mvkl
