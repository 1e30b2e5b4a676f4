#pragma once

#include "outbox/OutboxEntry.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mvkl {

// The most lines the activity list holds besides the outbox's own records,
// which are always listed.
inline constexpr std::size_t kActivityRows = 1000;

// One line of the activity window: a record received in this run or kept in
// the outbox, or a key check of this run.
struct ActivityEntry {
    enum class Kind { Record, KeyCheck, Radio };
    using State = EntryState;

    std::uint64_t id = 0; // unique within the run
    Kind kind = Kind::Record;
    QDateTime received;      // when the datagram arrived, or the key check ran (UTC)
    std::uint64_t order = 0; // among this run's lines, for those of one millisecond; 0: an earlier run's
    QString sender;          // "address:port" of the logging program; empty for a key check
    QString call;
    QString band;
    State state = State::Pending;
    QDateTime nextTry; // for Retrying
    QString reason;    // why it failed, in Spanish; empty when nothing failed

    // A record the outbox holds (pending, retrying or rejected): the user
    // may retry it, discard it or save it as ADIF.
    bool inOutbox() const {
        return kind == Kind::Record &&
               (state == State::Pending || state == State::Retrying || state == State::Rejected);
    }
};

// What the activity window reads and asks for. Implemented below the window
// layer; any thread may call it, and no call waits on the network.
// What the activity list shows, newest first, and how many older lines it
// leaves out.
struct ActivityRows {
    std::vector<ActivityEntry> shown;
    std::size_t leftOut = 0;
};

// The newest lines, at most kActivityRows of them or, when the outbox holds
// more, its records alone: a record in the outbox is never left out. Sent
// records go first, the oldest of them first; then other finished lines,
// oldest first. leftOutBefore counts lines already dropped. Pure.
ActivityRows capActivityRows(std::vector<ActivityEntry> newestFirst, std::size_t leftOutBefore = 0);

class ActivitySource {
public:
    virtual ~ActivitySource() = default;

    // Capped as capActivityRows does.
    virtual ActivityRows rows() const = 0;
    std::vector<ActivityEntry> entries() const { return rows().shown; }
    // Records waiting in the outbox (Pending and Retrying).
    virtual std::size_t outboxSize() const = 0;

    // "Reintentar ahora": the chosen records (pending, retrying or rejected)
    // go out at the next turn, whatever address they were kept for.
    virtual void retryNow(const std::vector<std::uint64_t>& ids) = 0;
    // "Descartar": the chosen records leave the outbox for good.
    virtual void discard(const std::vector<std::uint64_t>& ids) = 0;
    // "Guardar ADIF…": the pending and rejected records among ids (all of
    // them when ids is empty) as an ADIF file's text.
    virtual QString adifOf(const std::vector<std::uint64_t>& ids) const = 0;

    // Called, on any thread, after every change; the window re-reads.
    virtual void setChangedCallback(std::function<void()> changed) = 0;
};

// The state's text in the window: "Enviado", "Pendiente", "Reintento en N s"
// (N counted from now), "Rechazado", "Descartado"; for key checks "Aceptada"
// and "Rechazada".
QString activityStateText(const ActivityEntry& entry, const QDateTime& now);

// Whether the entry tells of something that did not go as it should: a
// record refused, discarded, waiting for another try, unreadable or a
// duplicate, or a key check refused. The window marks these. Pure.
bool activityFailed(const ActivityEntry& entry);

// The address part of "address:port" (an IPv6 address keeps its colons).
// Pure.
QString senderAddress(const QString& sender);

} // namespace mvkl
