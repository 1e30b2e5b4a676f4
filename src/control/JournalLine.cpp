#include "control/JournalLine.h"

namespace mvkl {

namespace {

JournalLevel levelOf(ActivityEntry::State state) {
    switch (state) {
    case ActivityEntry::State::Sent:
    case ActivityEntry::State::Pending:
    case ActivityEntry::State::Accepted:
        return JournalLevel::Info;
    case ActivityEntry::State::Duplicate:
        return JournalLevel::Notice;
    case ActivityEntry::State::Retrying:
    case ActivityEntry::State::Discarded:
    case ActivityEntry::State::Unreadable:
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
    else
        text = QStringLiteral("QSO %1 %2 de %3: %4")
                   .arg(orDash(entry.call), orDash(entry.band), orDash(entry.sender), activityStateText(entry, now));
    if (!entry.reason.isEmpty())
        text += QStringLiteral(" (") + entry.reason + QLatin1Char(')');
    return {levelOf(entry.state), text};
}

ActivityJournal::Seen ActivityJournal::seenOf(const ActivityEntry& entry) {
    return {entry.state, entry.reason, entry.state == ActivityEntry::State::Retrying ? entry.nextTry : QDateTime()};
}

std::size_t ActivityJournal::remember(const std::vector<ActivityEntry>& entries) {
    std::size_t waiting = 0;
    m_seen.clear();
    for (const ActivityEntry& entry : entries) {
        m_seen.emplace(entry.id, seenOf(entry));
        if (entry.state == ActivityEntry::State::Pending || entry.state == ActivityEntry::State::Retrying)
            ++waiting;
    }
    return waiting;
}

std::vector<JournalEntry> ActivityJournal::changes(const std::vector<ActivityEntry>& entries, const QDateTime& now) {
    std::vector<JournalEntry> lines;
    std::unordered_map<std::uint64_t, Seen> seen;
    seen.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Seen current = seenOf(*it);
        const auto before = m_seen.find(it->id);
        if (before == m_seen.end() || !(before->second == current))
            lines.push_back(activityJournalEntry(*it, now));
        seen.emplace(it->id, current);
    }
    m_seen = std::move(seen);
    return lines;
}

} // namespace mvkl
