#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

// What the first step of handling a datagram makes of it.
struct DecodedDatagram {
    enum class Outcome {
        AsSent,  // plain text: handled from its bytes as always
        Record,  // a sender's format, turned into the ADIF record in `record`
        Dropped, // a sender's other traffic, or a message that could not be read
    };
    Outcome outcome = Outcome::AsSent;
    QString record;
};

// Digs the ADIF record out of a digital-mode program's binary message or a
// logger's XML, drops their other traffic, and leaves everything else as
// sent. Never reads past the datagram nor allocates more than its size; any
// fault means Dropped. Pure; any thread.
DecodedDatagram decodeSenderDatagram(const QByteArray& datagram);

} // namespace mvkl
