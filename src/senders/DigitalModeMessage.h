#pragma once

#include "senders/DecodedDatagram.h"

#include <QByteArray>

namespace mvkl {

// The binary messages of the digital-mode programs: big-endian QDataStream
// data that opens with a magic number, a schema number and a message type.
// Only the "Logged ADIF" message carries a record to forward; heartbeats,
// status, decodes and the "QSO Logged" message that goes with the same QSO
// give nothing. Pure; any thread.

inline constexpr quint32 kDigitalModeMagic = 0xADBCCBDA;
inline constexpr quint32 kLoggedAdifMessage = 12;

// True when the datagram opens with the magic number, or is cut short
// inside it.
bool isDigitalModeMessage(const QByteArray& datagram);

// The ADIF record of a "Logged ADIF" message: what follows the header, read
// as UTF-8, or as Windows-1252 when it is not valid UTF-8. Dropped for any
// other message; Unreadable for a "Logged ADIF" message that is cut short,
// malformed or holds no record. Reads no byte past the datagram and allocates
// no more than its size.
DecodedDatagram loggedAdifRecord(const QByteArray& datagram);

} // namespace mvkl
