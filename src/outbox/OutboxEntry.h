#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace mvkl {

// One record of this run or of the outbox file, with what became of it.
struct OutboxEntry {
    enum class State {
        Sent,      // the logbook took it
        Pending,   // in the outbox, waiting for its turn, a connect or the user
        Retrying,  // in the outbox, next try at nextTry
        Rejected,  // the logbook refused it on purpose; kept for the user
        Discarded, // taken out of the outbox by the user, or never kept (retries off)
    };

    std::uint64_t id = 0;
    QString record; // the record as posted, after the edits; posted again unchanged
    QString profile;
    QString servidor;
    QString indicativo;
    QDateTime received; // UTC
    QString sender;     // "address:port"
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
