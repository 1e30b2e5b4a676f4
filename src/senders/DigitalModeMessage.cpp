#include "senders/DigitalModeMessage.h"

#include "adif/AdifRecordText.h"
#include "senders/DatagramText.h"

#include <QDataStream>
#include <QIODevice>

#include <optional>

namespace mvkl {

namespace {

constexpr quint32 kNullLength = 0xFFFFFFFF;

// The stream format each schema number was written with; 0 for none.
int streamVersion(quint32 schema) {
    switch (schema) {
    case 0:
        return 0;
    case 1:
        return QDataStream::Qt_5_0;
    case 2:
        return QDataStream::Qt_5_2;
    default:
        // Newer schemas only add fields at the end of a message, so the
        // newest format known reads what comes before them.
        return QDataStream::Qt_5_4;
    }
}

// One byte array of the stream; a null one reads as a null QByteArray.
// QDataStream's own read allocates up to a megabyte before it finds that the
// data end short of the declared length, so the length is checked against
// what is left first.
std::optional<QByteArray> readBytes(QDataStream& in) {
    quint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    if (length == kNullLength)
        return QByteArray();
    if (length > in.device()->bytesAvailable())
        return std::nullopt;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (in.readRawData(bytes.data(), int(length)) != int(length))
        return std::nullopt;
    return bytes;
}

} // namespace

bool isDigitalModeMessage(const QByteArray& datagram) {
    if (datagram.isEmpty())
        return false;
    const char magic[] = {char(0xAD), char(0xBC), char(0xCB), char(0xDA)};
    const QByteArray prefix = QByteArray::fromRawData(magic, sizeof magic);
    return datagram.size() >= prefix.size() ? datagram.startsWith(prefix) : prefix.startsWith(datagram);
}

DecodedDatagram loggedAdifRecord(const QByteArray& datagram) {
    using Fault = DecodedDatagram::Fault;
    QDataStream in(datagram);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0;
    quint32 schema = 0;
    quint32 type = 0;
    in >> magic >> schema >> type;
    if (in.status() != QDataStream::Ok || magic != kDigitalModeMagic || type != kLoggedAdifMessage)
        return DecodedDatagram::dropped();
    // A logged QSO from here on: what keeps it from being read is told, not dropped.
    const int version = streamVersion(schema);
    if (version == 0)
        return DecodedDatagram::unreadable(Fault::UnknownSchema);
    in.setVersion(version);

    const auto id = readBytes(in); // the sending program's name; not needed
    if (!id)
        return DecodedDatagram::unreadable(Fault::CutShort);
    const auto adif = readBytes(in);
    if (!adif)
        return DecodedDatagram::unreadable(Fault::CutShort);
    // UTF-8 as the programs write it, or the system code page of one that doesn't.
    const auto record = recordAfterHeader(datagramText(*adif));
    if (!record)
        return DecodedDatagram::unreadable(Fault::NoRecord);
    return DecodedDatagram::recordOf(*record);
}

} // namespace mvkl
