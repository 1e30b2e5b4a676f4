#pragma once

#include <QByteArray>
#include <QString>

#include <boost/asio/ip/udp.hpp>

namespace mvkl {

class BalloonSink;
class HandlerSettings;
class Outbox;
class QsoUploader;
class SenderFilter;

// What happens to one received datagram: decode, upload, read call and band
// back from this handling's own body copy, show the outcome. Runs on the
// listener's worker threads; two may run at once. Every setting is read once
// per handling, so a change applies from the next datagram on.
class RecordHandler {
public:
    RecordHandler(const HandlerSettings& settings, QsoUploader& upload, BalloonSink& balloon, SenderFilter& senders);

    // A sender's other traffic (heartbeats, status, radio information) is
    // dropped first; a record wrapped in a binary message or in XML goes on
    // as its ADIF text. Datagrams from a sender other than the "server" host
    // (when set) are dropped without a trace. Throws what reading the call or band raises
    // (the listener drops it); the record has been uploaded by then.
    void IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // Where outcomes go besides the balloon, and records queue while others
    // wait; none by default. Set before the first datagram.
    void setOutbox(Outbox* outbox) { m_outbox = outbox; }

    // The balloon text for an answer and the call and band of the record.
    static QString outcomeText(const QString& respuesta, const QString& call, const QString& banda);
    // Upper case one code point for one code point, so that ADIF lengths
    // still count the same UTF-16 units ("ß" stays "ß").
    static QString upperCase(const QString& text);

private:
    const HandlerSettings& m_settings;
    QsoUploader& m_upload;
    BalloonSink& m_balloon;
    SenderFilter& m_senders;
    Outbox* m_outbox = nullptr;
};

} // namespace mvkl
