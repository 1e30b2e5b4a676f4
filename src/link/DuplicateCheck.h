#pragma once

#include "link/QsoIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace mvkl {

class Outbox;

// Tells the record handler what it has seen already: the very same datagram
// again from the same sender within 2 s (a multicast group joined on several
// interfaces delivers one copy per interface), and a record of a QSO received
// in the last 10 minutes or still waiting in the outbox (a logger whose two
// outputs both reach us, a contest logger's broadcast to all computers). What
// it is asked about it remembers, so the first copy is the one that counts.
// Memory is bounded; the oldest goes first. Any thread; the outbox, when
// set, must outlive it.
class DuplicateCheck {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kRepeatWindow{2};
    static constexpr std::chrono::minutes kQsoWindow{10};

    // The copy that came first.
    struct FirstCopy {
        QDateTime received; // UTC
        QString sender;     // "address:port"
    };

    explicit DuplicateCheck(Clock clock = &std::chrono::steady_clock::now);

    // Records waiting in it count as received, however long ago. Set before
    // the first datagram.
    void setOutbox(const Outbox* outbox) { m_outbox = outbox; }

    // Whether these bytes came from this sender in the last 2 s.
    bool repeated(const QByteArray& data, const QString& sender);

    // The first copy of the record's QSO when one came in the last 10
    // minutes or waits in the outbox; otherwise none, and this record is
    // remembered as the first.
    std::optional<FirstCopy> firstCopy(const QString& record, const QDateTime& received, const QString& sender);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Datagram {
        TimePoint at;
        std::size_t hash = 0;
        QByteArray data;
        QString sender;
    };
    struct Qso {
        TimePoint at;
        QsoIdentity id;
    };

    void forgetOld(TimePoint now);
    std::optional<FirstCopy> waitingInOutbox(const QsoIdentity& id);

    const Clock m_clock;
    const Outbox* m_outbox = nullptr;

    std::mutex m_mutex;               // guards what follows; the outbox is asked under it, and never calls back
    std::deque<Datagram> m_datagrams; // oldest first
    std::unordered_multimap<std::size_t, const Datagram*> m_datagramsByHash;
    std::size_t m_datagramBytes = 0;
    std::deque<Qso> m_qsos; // oldest first
    std::unordered_map<QsoIdentity, FirstCopy, QsoIdentityHash> m_firstCopies;
    std::unordered_map<std::uint64_t, QsoIdentity> m_outboxIds; // of the records last seen waiting
};

// The reason a copy is listed with: when and from where the first one came
// ("copia del QSO recibido a las 15:10:45 desde 127.0.0.1:2237"), its date
// too when that was another day.
QString duplicateReason(const DuplicateCheck::FirstCopy& first, const QDateTime& now);

} // namespace mvkl
