#include "senders/DatagramDecoder.h"

#include "senders/ContactInfoXml.h"
#include "senders/DigitalModeMessage.h"
#include "senders/QsoLoggedInfoXml.h"
#include "senders/SenderFormat.h"
#include "senders/XmlDatagram.h"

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
    if (isDigitalModeMessage(datagram))
        return recordOrDrop(loggedAdifRecord(datagram));
    XmlDatagram xml(datagram);
    switch (senderFormat(xml)) {
    case SenderFormat::PlainText:
        return {};
    case SenderFormat::ContactInfo:
        return recordOrDrop(contactInfoRecord(xml));
    case SenderFormat::QsoLoggedInfo:
        return recordOrDrop(qsoLoggedInfoRecord(xml));
    case SenderFormat::OtherXml:
        break;
    }
    return {DecodedDatagram::Outcome::Dropped, {}};
}

} // namespace mvkl
