#pragma once

#include "senders/DecodedDatagram.h"

#include <QByteArray>

namespace mvkl {

// Digs the ADIF record out of a digital-mode program's binary message or a
// logger's XML, drops their other traffic, and leaves everything else as
// sent; what counts as XML is senderFormat's to say, and it never goes on as
// sent. A message that carries a logged QSO (the binary "Logged ADIF",
// <contactinfo>, <QsoLoggedInfoAdif>) but can't be read is Unreadable, not
// dropped. Never reads past the datagram nor allocates more than its size.
// Pure; any thread.
DecodedDatagram decodeSenderDatagram(const QByteArray& datagram);

} // namespace mvkl
