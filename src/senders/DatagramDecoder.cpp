#include "senders/DatagramDecoder.h"

#include "senders/ContactInfoXml.h"
#include "senders/DigitalModeMessage.h"
#include "senders/QsoLoggedInfoXml.h"
#include "senders/SenderFormat.h"

#include <optional>

namespace mvkl {

namespace {

DecodedDatagram recordOrDrop(std::optional<QString> record) {
    if (!record)
        return {DecodedDatagram::Outcome::Dropped, {}};
    return {DecodedDatagram::Outcome::Record, std::move(*record)};
}

} // namespace

DecodedDatagram decodeSenderDatagram(const QByteArray& datagram) {
    switch (senderFormat(datagram)) {
    case SenderFormat::PlainText:
        return {};
    case SenderFormat::DigitalModeMessage:
        return recordOrDrop(loggedAdifRecord(datagram));
    case SenderFormat::ContactInfo:
        return recordOrDrop(contactInfoRecord(datagram));
    case SenderFormat::QsoLoggedInfo:
        return recordOrDrop(qsoLoggedInfoRecord(datagram));
    case SenderFormat::OtherXml:
        break;
    }
    return {DecodedDatagram::Outcome::Dropped, {}};
}

} // namespace mvkl
