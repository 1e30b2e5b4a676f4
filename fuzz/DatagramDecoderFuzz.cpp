// Any bytes as a datagram: the sender decoder gives a record, a drop, a
// logged QSO it could not read or the datagram as sent, never a crash, a hang
// or an exception. A record is never longer than the datagram it came from.
#include "senders/DatagramDecoder.h"
#include "senders/DigitalModeMessage.h"
#include "senders/SenderFormat.h"
#include "senders/XmlDatagram.h"

#include "FuzzText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using mvkl::DecodedDatagram;
using mvkl::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const DecodedDatagram decoded = mvkl::decodeSenderDatagram(datagram);
    switch (decoded.outcome) {
    case DecodedDatagram::Outcome::Record:
        check(!decoded.record.isEmpty());
        check(decoded.record.size() <= datagram.size());
        check(decoded.reason.isEmpty());
        break;
    case DecodedDatagram::Outcome::Unreadable:
        check(decoded.record.isEmpty());
        check(decoded.reason.startsWith(QStringLiteral("mensaje del programa ilegible: ")));
        break;
    case DecodedDatagram::Outcome::AsSent:
    case DecodedDatagram::Outcome::Dropped:
        check(decoded.record.isEmpty());
        check(decoded.reason.isEmpty());
        break;
    }
    // Binary messages and XML that opens with a declaration never take the plain text path.
    if (mvkl::isDigitalModeMessage(datagram) || datagram.startsWith("<?"))
        check(decoded.outcome != DecodedDatagram::Outcome::AsSent);
    // The quick look at the bytes agrees with the XML reader.
    if (mvkl::plainlyAdifRecord(datagram)) {
        mvkl::XmlDatagram xml(datagram);
        check(mvkl::senderFormat(xml) == mvkl::SenderFormat::PlainText);
    }
    return 0;
}
