#pragma once

#include <QString>

namespace mvkl {

// What the first step of handling a datagram makes of it. Any thread.
struct DecodedDatagram {
    enum class Outcome {
        AsSent,     // plain text: handled from its bytes as always
        Record,     // a sender's format, turned into the ADIF record in `record`
        Dropped,    // a sender's other traffic: heartbeats, status, edits, spots
        Unreadable, // a logged QSO that could not be read; `reason` says why
    };
    // What kept a logged QSO from being read.
    enum class Fault {
        NotWellFormed, // its XML breaks off or is not well-formed
        CutShort,      // its binary message ends before its fields do
        UnknownSchema, // its binary message has schema number 0
        NoRecord,      // it holds no ADIF record
        NoCallsign,    // its contact has no callsign
    };

    Outcome outcome = Outcome::AsSent;
    QString record; // Record only
    // Unreadable only: a line for the user, "mensaje del programa ilegible: "
    // and what was wrong, e.g. "mensaje del programa ilegible: XML mal formado".
    QString reason;

    static DecodedDatagram recordOf(QString record);
    static DecodedDatagram dropped();
    static DecodedDatagram unreadable(Fault fault);
};

} // namespace mvkl
