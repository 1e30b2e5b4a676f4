#include "link/DuplicateCheck.h"

#include "outbox/Outbox.h"

#include <QHash>

namespace mvkl {

namespace {

// Enough for a logger that sends its whole log at once; past these the
// oldest are forgotten early.
constexpr std::size_t kMaxDatagrams = 16384;
constexpr std::size_t kMaxDatagramBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxQsos = 65536;

} // namespace

DuplicateCheck::DuplicateCheck(Clock clock) : m_clock(std::move(clock)) {}

void DuplicateCheck::forgetOld(TimePoint now) {
    while (!m_datagrams.empty() && (now - m_datagrams.front().at >= kRepeatWindow ||
                                    m_datagrams.size() > kMaxDatagrams || m_datagramBytes > kMaxDatagramBytes)) {
        const Datagram& oldest = m_datagrams.front();
        auto [from, to] = m_datagramsByHash.equal_range(oldest.hash);
        for (auto it = from; it != to; ++it) {
            if (it->second == &oldest) {
                m_datagramsByHash.erase(it);
                break;
            }
        }
        m_datagramBytes -= static_cast<std::size_t>(oldest.data.size());
        m_datagrams.pop_front();
    }
    while (!m_qsos.empty() && (now - m_qsos.front().at >= kQsoWindow || m_qsos.size() > kMaxQsos)) {
        m_firstCopies.erase(m_qsos.front().id);
        m_qsos.pop_front();
    }
}

bool DuplicateCheck::repeated(const QByteArray& data, const QString& sender) {
    const TimePoint now = m_clock();
    const std::size_t hash = qHashMulti(0, data, sender);
    std::lock_guard lock(m_mutex);
    forgetOld(now);
    auto [from, to] = m_datagramsByHash.equal_range(hash);
    for (auto it = from; it != to; ++it) {
        if (it->second->data == data && it->second->sender == sender)
            return true;
    }
    m_datagrams.push_back({now, hash, data, sender});
    m_datagramsByHash.emplace(hash, &m_datagrams.back());
    m_datagramBytes += static_cast<std::size_t>(data.size());
    return false;
}

std::optional<DuplicateCheck::FirstCopy> DuplicateCheck::firstCopy(const QString& record, const QDateTime& received,
                                                                   const QString& sender) {
    const QsoIdentity id = qsoIdentity(record);
    if (!id.identifies())
        return std::nullopt;
    const TimePoint now = m_clock();
    std::lock_guard lock(m_mutex);
    forgetOld(now);
    if (const auto it = m_firstCopies.find(id); it != m_firstCopies.end())
        return it->second;
    if (auto waiting = waitingInOutbox(id))
        return waiting;
    m_firstCopies.emplace(id, FirstCopy{received, sender});
    m_qsos.push_back({now, id});
    return std::nullopt;
}

// The one place that reads the outbox: the records waiting in it, each read
// once while it waits. Under m_mutex.
// As many of the outbox's records as the activity window lists.
constexpr std::size_t kActivityRowsSeen = 1000;

std::optional<DuplicateCheck::FirstCopy> DuplicateCheck::waitingInOutbox(const QsoIdentity& id) {
    if (!m_outbox || m_outbox->waitingCount() == 0) {
        m_outboxIds.clear();
        return std::nullopt;
    }
    std::unordered_map<std::uint64_t, QsoIdentity> seen;
    std::optional<FirstCopy> first;
    for (const OutboxEntry& entry : m_outbox->entries(kActivityRowsSeen)) {
        if (!entry.waiting())
            continue;
        const auto known = m_outboxIds.find(entry.id);
        const QsoIdentity& waiting =
            seen.emplace(entry.id, known != m_outboxIds.end() ? std::move(known->second) : qsoIdentity(entry.record))
                .first->second;
        // Newest first: the last match is the oldest copy.
        if (waiting == id)
            first = FirstCopy{entry.received, entry.sender};
    }
    m_outboxIds.swap(seen);
    return first;
}

QString duplicateReason(const DuplicateCheck::FirstCopy& first, const QDateTime& now) {
    const QDateTime at = first.received.toLocalTime();
    QString when = QStringLiteral("a las ") + at.toString(QStringLiteral("HH:mm:ss"));
    if (at.date() != now.toLocalTime().date())
        when = QStringLiteral("el ") + at.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + when;
    QString reason = QStringLiteral("copia del QSO recibido ") + when;
    if (!first.sender.isEmpty())
        reason += QStringLiteral(" desde ") + first.sender;
    return reason;
}

} // namespace mvkl
