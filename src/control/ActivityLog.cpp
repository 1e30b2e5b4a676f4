#include "control/ActivityLog.h"

#include "adif/UnsentQsoFile.h"
#include "outbox/Outbox.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace mvkl {

namespace {

// Lines that are not records take ids of their own, apart from the outbox's.
constexpr std::uint64_t kOwnIds = std::uint64_t{1} << 62;

ActivityEntry lineOf(const OutboxEntry& e) {
    ActivityEntry entry;
    entry.id = e.id;
    entry.kind = ActivityEntry::Kind::Record;
    entry.received = e.received;
    entry.order = e.order;
    entry.sender = e.sender;
    entry.call = e.call;
    entry.band = e.band;
    entry.state = e.state;
    entry.nextTry = e.nextTry;
    entry.reason = e.reason;
    return entry;
}

// Returns how many lines it dropped.
template <class Lines> std::size_t keepNewest(Lines& lines) {
    std::size_t dropped = 0;
    for (; lines.size() > kActivityRows; ++dropped)
        lines.pop_front();
    return dropped;
}

} // namespace

ActivityLog::ActivityLog(Outbox& outbox) : m_outbox(outbox) {
    m_outbox.setLeftCallback([this](const OutboxEntry& entry) { left(entry); });
    m_outbox.setChangedCallback([this] { changed(); });
    const QStringList notices = m_outbox.notices();
    std::lock_guard lock(m_mutex);
    listNotices(notices);
}

void ActivityLog::noted(const Note& note) {
    ActivityEntry entry;
    entry.kind = ActivityEntry::Kind::Record;
    entry.received = note.received;
    entry.order = note.order;
    entry.sender = note.sender;
    entry.call = note.call;
    entry.band = note.band;
    entry.state = note.why == Why::Duplicate ? ActivityEntry::State::Duplicate : ActivityEntry::State::Unreadable;
    entry.reason = note.reason;
    {
        std::lock_guard lock(m_mutex);
        entry.id = ownId();
        m_own.push_back(entry);
        m_dropped += keepNewest(m_own);
    }
    changed();
}

ActivityLog::~ActivityLog() {
    m_outbox.setChangedCallback({});
    m_outbox.setLeftCallback({});
}

std::uint64_t ActivityLog::ownId() const {
    return kOwnIds + ++m_lastOwnId;
}

void ActivityLog::listNotices(const QStringList& notices) const {
    // Trouble with the outbox file is told once, as a line of its own.
    for (qsizetype i = m_noticesListed; i < notices.size(); ++i) {
        ActivityEntry entry;
        entry.id = ownId();
        entry.received = QDateTime::currentDateTimeUtc();
        entry.order = nextLineOrder();
        entry.state = ActivityEntry::State::Discarded;
        entry.reason = notices[i];
        m_own.push_back(entry);
    }
    m_noticesListed = notices.size();
    m_dropped += keepNewest(m_own);
}

void ActivityLog::left(const OutboxEntry& entry) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(lineOf(entry));
    m_dropped += keepNewest(m_records);
}

ActivityRows ActivityLog::rows() const {
    // The outbox first: a record that leaves it meanwhile is then in the
    // list twice, never missing; the newer line stays.
    std::vector<ActivityEntry> list;
    for (const OutboxEntry& e : m_outbox.entries(SIZE_MAX))
        list.push_back(lineOf(e));
    const QStringList notices = m_outbox.notices();
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        listNotices(notices);
        std::set<std::uint64_t> gone;
        for (const ActivityEntry& e : m_records)
            gone.insert(e.id);
        std::erase_if(list, [&](const ActivityEntry& e) { return gone.count(e.id) > 0; });
        list.insert(list.end(), m_records.begin(), m_records.end());
        list.insert(list.end(), m_own.begin(), m_own.end());
        dropped = m_dropped;
    }
    // Newest first; lines of one millisecond in the order they came.
    std::sort(list.begin(), list.end(), [](const ActivityEntry& a, const ActivityEntry& b) {
        if (a.received != b.received)
            return a.received > b.received;
        return a.order != b.order ? a.order > b.order : a.id > b.id;
    });
    return capActivityRows(std::move(list), dropped);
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
    return unsentQsoFile(m_outbox.recordsOf(ids));
}

void ActivityLog::setChangedCallback(std::function<void()> changed) {
    std::lock_guard lock(m_mutex);
    m_changed = std::move(changed);
}

void ActivityLog::keyCheck(const QString& indicativo, bool accepted, const QString& reason) {
    addOwn(ActivityEntry::Kind::KeyCheck, indicativo,
           accepted ? ActivityEntry::State::Accepted : ActivityEntry::State::Refused, reason);
}

void ActivityLog::radioNote(What what, const QString& radioName, const QString& text) {
    ActivityEntry::State state = ActivityEntry::State::Unavailable;
    switch (what) {
    case What::Unavailable:
        state = ActivityEntry::State::Unavailable;
        break;
    case What::Back:
        state = ActivityEntry::State::Available;
        break;
    case What::CommandDone:
        state = ActivityEntry::State::Done;
        break;
    case What::CommandFailed:
        state = ActivityEntry::State::Failed;
        break;
    }
    addOwn(ActivityEntry::Kind::Radio, radioName, state, text);
}

void ActivityLog::addOwn(ActivityEntry::Kind kind, const QString& call, ActivityEntry::State state,
                         const QString& reason) {
    {
        std::lock_guard lock(m_mutex);
        ActivityEntry entry;
        entry.id = ownId();
        entry.kind = kind;
        entry.received = QDateTime::currentDateTimeUtc();
        entry.order = nextLineOrder();
        entry.call = call;
        entry.state = state;
        entry.reason = reason;
        m_own.push_back(entry);
        m_dropped += keepNewest(m_own);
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
