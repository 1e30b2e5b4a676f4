#include "control/ActivityLog.h"

#include "outbox/Outbox.h"

#include <algorithm>

namespace mvkl {

namespace {

constexpr std::size_t kListed = 1000;

ActivityEntry::State stateOf(OutboxEntry::State state) {
    switch (state) {
    case OutboxEntry::State::Sent:
        return ActivityEntry::State::Sent;
    case OutboxEntry::State::Pending:
        return ActivityEntry::State::Pending;
    case OutboxEntry::State::Retrying:
        return ActivityEntry::State::Retrying;
    case OutboxEntry::State::Rejected:
        return ActivityEntry::State::Rejected;
    case OutboxEntry::State::Discarded:
        return ActivityEntry::State::Discarded;
    }
    return ActivityEntry::State::Pending;
}

} // namespace

ActivityLog::ActivityLog(Outbox& outbox) : m_outbox(outbox) {
    m_outbox.setChangedCallback([this] { changed(); });
    std::lock_guard lock(m_mutex);
    listNotices();
}

void ActivityLog::listNotices() const {
    // Trouble with the outbox file is told once, as a line of its own.
    const QStringList notices = m_outbox.notices();
    for (qsizetype i = m_noticesListed; i < notices.size(); ++i) {
        ActivityEntry entry;
        entry.id = m_outbox.nextId();
        entry.kind = ActivityEntry::Kind::Record;
        entry.received = QDateTime::currentDateTimeUtc();
        entry.state = ActivityEntry::State::Discarded;
        entry.reason = notices[i];
        m_keyChecks.push_front(entry);
    }
    m_noticesListed = notices.size();
}

void ActivityLog::noted(const Note& note) {
    ActivityEntry entry;
    entry.id = m_outbox.nextId();
    entry.kind = ActivityEntry::Kind::Record;
    entry.received = note.received;
    entry.sender = note.sender;
    entry.call = note.call;
    entry.band = note.band;
    entry.state = note.why == Why::Duplicate ? ActivityEntry::State::Duplicate : ActivityEntry::State::Unreadable;
    entry.reason = note.reason;
    {
        std::lock_guard lock(m_mutex);
        m_keyChecks.push_front(entry);
        while (m_keyChecks.size() > kListed)
            m_keyChecks.pop_back();
    }
    changed();
}

ActivityLog::~ActivityLog() {
    m_outbox.setChangedCallback({});
}

std::vector<ActivityEntry> ActivityLog::entries() const {
    std::vector<ActivityEntry> list;
    for (const OutboxEntry& e : m_outbox.entries()) {
        ActivityEntry entry;
        entry.id = e.id;
        entry.kind = ActivityEntry::Kind::Record;
        entry.received = e.received;
        entry.sender = e.sender;
        entry.call = e.call;
        entry.band = e.band;
        entry.state = stateOf(e.state);
        entry.nextTry = e.nextTry;
        entry.reason = e.reason;
        list.push_back(entry);
    }
    {
        std::lock_guard lock(m_mutex);
        listNotices();
        list.insert(list.end(), m_keyChecks.begin(), m_keyChecks.end());
    }
    // Newest first; records that came in the same millisecond keep their order.
    std::stable_sort(list.begin(), list.end(),
                     [](const ActivityEntry& a, const ActivityEntry& b) { return a.received > b.received; });
    if (list.size() > kListed)
        list.resize(kListed);
    return list;
}

std::size_t ActivityLog::outboxSize() const {
    return m_outbox.waitingCount();
}

void ActivityLog::retryNow(const std::vector<std::uint64_t>& ids) {
    m_outbox.retryNow(ids);
}

void ActivityLog::discard(const std::vector<std::uint64_t>& ids) {
    m_outbox.discard(ids);
}

QString ActivityLog::adifOf(const std::vector<std::uint64_t>& ids) const {
    return m_outbox.adifOf(ids);
}

void ActivityLog::setChangedCallback(std::function<void()> changed) {
    std::lock_guard lock(m_mutex);
    m_changed = std::move(changed);
}

void ActivityLog::keyCheck(const QString& indicativo, bool accepted, const QString& reason) {
    {
        std::lock_guard lock(m_mutex);
        ActivityEntry entry;
        entry.id = m_outbox.nextId();
        entry.kind = ActivityEntry::Kind::KeyCheck;
        entry.received = QDateTime::currentDateTimeUtc();
        entry.call = indicativo;
        entry.state = accepted ? ActivityEntry::State::Accepted : ActivityEntry::State::Refused;
        entry.reason = reason;
        m_keyChecks.push_front(entry);
        if (m_keyChecks.size() > kListed)
            m_keyChecks.pop_back();
    }
    changed();
}

void ActivityLog::changed() const {
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_changed;
    }
    if (callback)
        callback();
}

} // namespace mvkl
