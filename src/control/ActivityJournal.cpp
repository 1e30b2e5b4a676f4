#include "control/ActivityJournal.h"

namespace mvkl {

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
