// Any bytes as a datagram: the sender decoder gives a record, a drop or the
// datagram as sent, never a crash, a hang or an exception. A record is never
// longer than the datagram it came from.
#include "senders/DatagramDecoder.h"
#include "senders/DigitalModeMessage.h"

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
        break;
    case DecodedDatagram::Outcome::AsSent:
    case DecodedDatagram::Outcome::Dropped:
        check(decoded.record.isEmpty());
        break;
    }
    // Binary messages never take the plain text path.
    if (mvkl::isDigitalModeMessage(datagram))
        check(decoded.outcome != DecodedDatagram::Outcome::AsSent);
    return 0;
}
