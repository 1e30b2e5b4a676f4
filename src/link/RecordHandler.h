#pragma once

#include <QByteArray>
#include <QString>

#include <boost/asio/ip/udp.hpp>

namespace mvkl {

class QsoUploader;
class SettingsSource;
class SenderFilter;

// Where outcome notices go (the tray balloon). Any thread; must not wait on
// the user-interface thread.
class BalloonSink {
public:
    virtual ~BalloonSink() = default;
    virtual void showBalloon(const QString& text) = 0;
};

// What happens to one received datagram: decode, upload, read call and band
// back from this handling's own body copy, show the outcome. Runs on the
// listener's worker threads; two may run at once.
class RecordHandler {
public:
    RecordHandler(const SettingsSource& settings, QsoUploader& upload, BalloonSink& balloon, SenderFilter& senders);

    // Throws what reading the call or band raises (the listener drops it).
    void IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

private:
    const SettingsSource& m_settings;
    QsoUploader& m_upload;
    BalloonSink& m_balloon;
    SenderFilter& m_senders;
};

} // namespace mvkl
