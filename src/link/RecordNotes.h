#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace mvkl {

// Records the handler neither posts nor keeps, listed for the user all the
// same: a logger's message that carried a QSO but could not be read, a second
// copy of a QSO already received. Any thread; must not wait on the
// user-interface thread.
class RecordNotes {
public:
    enum class Why {
        Unreadable, // "Ilegible"
        Duplicate,  // "Duplicado"
    };
    struct Note {
        QDateTime received;      // UTC
        std::uint64_t order = 0; // nextLineOrder() when it came
        QString sender;          // "address:port"
        QString call;
        QString band;
        Why why = Why::Unreadable;
        QString reason; // in Spanish
    };
    virtual ~RecordNotes() = default;
    virtual void noted(const Note& note) = 0;
};

} // namespace mvkl
