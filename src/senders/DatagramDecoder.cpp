#include "senders/DatagramDecoder.h"

#include "senders/ContactInfoXml.h"
#include "senders/DigitalModeMessage.h"
#include "senders/QsoLoggedInfoXml.h"
#include "senders/SenderFormat.h"
#include "senders/XmlDatagram.h"

namespace mvkl {

DecodedDatagram decodeSenderDatagram(const QByteArray& datagram) {
    if (isDigitalModeMessage(datagram))
        return loggedAdifRecord(datagram);
    if (plainlyAdifRecord(datagram))
        return {};
    XmlDatagram xml(datagram);
    switch (senderFormat(xml)) {
    case SenderFormat::PlainText:
        return {};
    case SenderFormat::ContactInfo:
        return contactInfoRecord(xml);
    case SenderFormat::QsoLoggedInfo:
        return qsoLoggedInfoRecord(xml);
    case SenderFormat::OtherXml:
        break;
    }
    return DecodedDatagram::dropped();
}

} // namespace mvkl
