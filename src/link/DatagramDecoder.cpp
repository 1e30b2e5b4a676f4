#include "link/DatagramDecoder.h"

#include "link/ContactInfoXml.h"
#include "link/DigitalModeMessage.h"
#include "link/QsoLoggedInfoXml.h"
#include "link/SenderFormat.h"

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
