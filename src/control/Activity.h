#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace mvkl {

// One line of the activity window: a record received in this run or kept in
// the outbox, or a key check of this run.
struct ActivityEntry {
    enum class Kind { Record, KeyCheck };
    enum class State {
        Sent,       // "Enviado": the logbook took it
        Pending,    // "Pendiente": in the outbox, waiting for its turn or for a connect
        Retrying,   // "Reintento en N s": in the outbox, next try at nextTry
        Rejected,   // "Rechazado": the logbook refused it on purpose; kept for the user
        Discarded,  // "Descartado": the user took it out of the outbox
        Accepted,   // a key check the logbook answered "ok"
        Refused,    // a key check that failed, for the reason given
        Unreadable, // "Ilegible": a logger's message with a QSO that could not be read; not sent
        Duplicate,  // "Duplicado": a second copy of a QSO already received; not sent
    };

    std::uint64_t id = 0; // unique within the run
    Kind kind = Kind::Record;
    QDateTime received; // when the datagram arrived, or the key check ran (UTC)
    QString sender;     // "address:port" of the logging program; empty for a key check
    QString call;
    QString band;
    State state = State::Pending;
    QDateTime nextTry; // for Retrying
    QString reason;    // why it failed, in Spanish; empty when nothing failed
};

// What the activity window reads and asks for. Implemented below the window
// layer; any thread may call it, and no call waits on the network.
class ActivitySource {
public:
    virtual ~ActivitySource() = default;

    // Newest first, at most 1,000.
    virtual std::vector<ActivityEntry> entries() const = 0;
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
