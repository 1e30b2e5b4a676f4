#pragma once

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>

namespace mvkl {

// What became of a line of the activity list: a record of this run or of the
// outbox (the first five), or a key check (the last two).
enum class EntryState {
    Sent,       // "Enviado": the logbook took it
    Pending,    // "Pendiente": in the outbox, waiting for its turn, a connect or the user
    Retrying,   // "Reintento en N s": in the outbox, next try at nextTry
    Rejected,   // "Rechazado": the logbook refused it on purpose; kept for the user
    Discarded,  // "Descartado": taken out of the outbox by the user, or never kept
    Accepted,   // "Aceptada": a key check the logbook answered "ok"
    Refused,    // "Rechazada": a key check that failed, for the reason given
    Unreadable, // "Ilegible": a logger's message with a QSO that could not be read; not sent
    Duplicate,  // "Duplicado": a second copy of a QSO already received; not sent
    // The radio's lines:
    Unavailable, // "No disponible": the rig or the logbook could not be reached, or refused
    Available,   // "Disponible": the rig answers again
    Done,        // "Hecha": a command from the logbook ran
    Failed,      // "Fallida": a command from the logbook could not run
};

// The order in which this run's lines of the activity list came, records and
// the rest alike: what tells apart lines of one millisecond. Any thread.
inline std::uint64_t nextLineOrder() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// One record of this run or of the outbox file, with what became of it.
struct OutboxEntry {
    using State = EntryState;

    std::uint64_t id = 0; // in the order records came; never used twice for one outbox file
    QString record;       // the record as posted, after the edits; posted again unchanged
    QString profile;
    QString servidor;
    QString indicativo;
    QDateTime received;      // UTC
    std::uint64_t order = 0; // nextLineOrder() when it came; 0 for records of earlier runs
    QString sender;          // "address:port"
    QString call;
    QString band;
    State state = State::Pending;
    QDateTime nextTry;
    QString reason;

    // Kept in the outbox file: waiting or rejected.
    bool inOutbox() const { return state == State::Pending || state == State::Retrying || state == State::Rejected; }
    bool waiting() const { return state == State::Pending || state == State::Retrying; }
};

} // namespace mvkl
