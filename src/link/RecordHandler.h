#pragma once

#include <QByteArray>

#include <boost/asio/ip/udp.hpp>

namespace mvkl {

class BalloonSink;
class Outbox;
class QsoUploader;
class SenderFilter;
class UploadSettingsSource;

// What happens to one received datagram: sender check, decode, edit, then
// post (or queue behind the records waiting for the same logbook), and show
// the outcome. Runs on the listener's worker threads; two may run at once.
// The settings are taken once per handling, all at one moment, so a change
// applies from the next datagram on. Everything given to the constructor
// (and the outbox) must outlive the handler.
class RecordHandler {
public:
    RecordHandler(const UploadSettingsSource& settings, QsoUploader& upload, BalloonSink& balloon,
                  SenderFilter& senders);

    // A sender's other traffic (heartbeats, status, radio information) is
    // dropped first; a record wrapped in a binary message or in XML goes on
    // as its ADIF text. Datagrams from a sender other than the logger's host
    // (when set) are dropped without a trace. With an outbox that keeps
    // records, the record goes into it before anything else happens, and the
    // outbox posts it and shows how it went; otherwise it is posted here, and
    // its outcome listed in the outbox. Then throws what reading the call or
    // band for the balloon raises (the listener drops it): the record has
    // been uploaded, or kept, by then, and no balloon is shown.
    void IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // A datagram that came but is not to be posted now (the program is
    // closing): read and edited as above, then kept in the outbox
    // (Outbox::keepUnsent: on the disk once the outbox's disconnect()
    // returns). False when dropped or not kept. No balloon.
    bool keepForLater(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // Where records go first, and outcomes besides the balloon; none by
    // default. Set before the first datagram.
    void setOutbox(Outbox* outbox) { m_outbox = outbox; }

private:
    const UploadSettingsSource& m_settings;
    QsoUploader& m_upload;
    BalloonSink& m_balloon;
    SenderFilter& m_senders;
    Outbox* m_outbox = nullptr;
};

} // namespace mvkl
