#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QTime>

#include <functional>

// Datagrams as the digital-mode programs write them: big-endian QDataStream
// data, the magic number, the schema, the message type, the sending
// program's id, then the message's fields. Strings are UTF-8 byte arrays.
namespace mvkl::test {

inline QByteArray digitalModeMessage(quint32 type, const std::function<void(QDataStream&)>& fields, quint32 schema = 3,
                                     const QByteArray& id = "WSJT-X") {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(schema <= 1 ? QDataStream::Qt_5_0 : schema == 2 ? QDataStream::Qt_5_2 : QDataStream::Qt_5_4);
    out << quint32(0xADBCCBDA) << schema << type << id;
    fields(out);
    return bytes;
}

// Type 12, "Logged ADIF": the ADIF text, header included.
inline QByteArray loggedAdifMessage(const QByteArray& adif, quint32 schema = 3, const QByteArray& id = "WSJT-X") {
    return digitalModeMessage(
        12, [&](QDataStream& out) { out << adif; }, schema, id);
}

// Type 0, "Heartbeat": maximum schema, version, revision.
inline QByteArray heartbeatMessage() {
    return digitalModeMessage(
        0, [](QDataStream& out) { out << quint32(3) << QByteArray("2.6.1") << QByteArray("d42b2b"); });
}

// Type 1, "Status".
inline QByteArray statusMessage() {
    return digitalModeMessage(1, [](QDataStream& out) {
        out << quint64(14074000) << QByteArray("FT8") << QByteArray("EA1AA") << QByteArray("-10") << QByteArray("FT8")
            << false << false << true << quint32(1500) << quint32(1500) << QByteArray("EA4XYZ") << QByteArray("IN80")
            << QByteArray("IN52") << false << QByteArray() << false << quint8(0) << quint32(10) << quint32(15)
            << QByteArray("Default") << QByteArray("EA1AA EA4XYZ IN80");
    });
}

// Type 2, "Decode".
inline QByteArray decodeMessage() {
    return digitalModeMessage(2, [](QDataStream& out) {
        out << true << QTime(12, 0, 15) << qint32(-12) << 0.2 << quint32(1234) << QByteArray("~")
            << QByteArray("CQ EA1AA IN52") << false << false;
    });
}

// Type 5, "QSO Logged": the same QSO as the type 12 message that follows it.
inline QByteArray qsoLoggedMessage() {
    return digitalModeMessage(5, [](QDataStream& out) {
        const QDateTime off(QDate(2024, 1, 5), QTime(12, 1, 0), Qt::UTC);
        const QDateTime on(QDate(2024, 1, 5), QTime(12, 0, 0), Qt::UTC);
        out << off << QByteArray("EA1AA") << QByteArray("IN52") << quint64(14075123) << QByteArray("FT8")
            << QByteArray("-10") << QByteArray("-12") << QByteArray("10") << QByteArray("") << QByteArray("Jose") << on
            << QByteArray("") << QByteArray("EA4XYZ") << QByteArray("IN80") << QByteArray("") << QByteArray("")
            << QByteArray("");
    });
}

} // namespace mvkl::test
