#include "link/RecordHandler.h"

#include "adif/AdifField.h"
#include "link/SenderFilter.h"
#include "outbox/Outbox.h"
#include "senders/DatagramDecoder.h"
#include "senders/DatagramText.h"
#include "service/BalloonSink.h"
#include "service/QsoUploader.h"
#include "service/UploadSettings.h"
#include "text/IntegerText.h"

#include <exception>

namespace mvkl {

namespace {

QString senderText(const boost::asio::ip::udp::endpoint& sender) {
    return QString::fromStdString(sender.address().to_string()) + QLatin1Char(':') + QString::number(sender.port());
}

// Call and band of the edited record, upper case, whatever the case of the
// field names the logger wrote.
struct CallAndBand {
    QString call;
    QString band;
    // What reading raised when a length is not a whole number: the record
    // is still posted or kept, with what could be read, and no balloon shows.
    std::exception_ptr unreadable;
};

CallAndBand callAndBand(const QString& record) {
    const QString minus = upperCaseAdif(record);
    CallAndBand read;
    try {
        read.band = ExtraeCampoAdif(QStringLiteral("BAND"), minus);
        read.call = ExtraeCampoAdif(QStringLiteral("CALL"), minus);
    } catch (const ConversionError&) {
        read.unreadable = std::current_exception();
        read.band = fieldDataOrEmpty(QStringLiteral("BAND"), minus);
        read.call = fieldDataOrEmpty(QStringLiteral("CALL"), minus);
    }
    return read;
}

Outbox::Arrival arrivalOf(const boost::asio::ip::udp::endpoint& sender, const UploadSettings& settings,
                          const CallAndBand& read) {
    Outbox::Arrival arrival;
    arrival.received = QDateTime::currentDateTimeUtc();
    arrival.sender = senderText(sender);
    arrival.call = read.call;
    arrival.band = read.band;
    arrival.profile = settings.profile;
    arrival.servidor = settings.servidor;
    arrival.indicativo = settings.indicativo;
    arrival.claveApi = settings.claveApi;
    arrival.quiet = static_cast<bool>(read.unreadable);
    return arrival;
}

} // namespace

RecordHandler::RecordHandler(const UploadSettingsSource& settings, QsoUploader& upload, BalloonSink& balloon,
                             SenderFilter& senders)
    : m_settings(settings), m_upload(upload), m_balloon(balloon), m_senders(senders) {}

void RecordHandler::IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    // Heartbeats, status and the like of the digital-mode programs and
    // contest loggers: no upload, no balloon.
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped)
        return;

    const UploadSettings settings = m_settings.uploadSettings();
    if (!settings.loggerHost.isEmpty() && !m_senders.accepts(settings.loggerHost, sender.address()))
        return;

    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : decodeDatagram(AData);
    const QString record = m_upload.editedRecord(text, settings.operador);

    const CallAndBand read = callAndBand(record);

    Outbox::Arrival arrival;
    if (m_outbox) {
        arrival = arrivalOf(sender, settings, read);
        // Kept before anything else: on the disk before its first request
        // starts, and posted by the outbox in turn.
        const Outbox::Admission admission = m_outbox->admit(arrival, record);
        if (admission != Outbox::Admission::NotKept) {
            if (read.unreadable)
                std::rethrow_exception(read.unreadable);
            // Behind records the logbook did not take: not sent now.
            if (admission == Outbox::Admission::Behind)
                m_balloon.showBalloon(outcomeText(QString(), read.call, read.band));
            return;
        }
    }

    const UploadOutcome outcome =
        m_upload.post(record, settings.claveApi, settings.profile, settings.servidor, settings.indicativo);
    if (m_outbox)
        m_outbox->handled(arrival, outcome);
    if (read.unreadable)
        std::rethrow_exception(read.unreadable);
    m_balloon.showBalloon(outcomeText(outcome.answer, read.call, read.band));
}

bool RecordHandler::keepForLater(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped || !m_outbox)
        return false;
    const UploadSettings settings = m_settings.uploadSettings();
    if (!settings.loggerHost.isEmpty() && !m_senders.accepts(settings.loggerHost, sender.address()))
        return false;
    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : decodeDatagram(AData);
    const QString record = m_upload.editedRecord(text, settings.operador);
    return m_outbox->keepUnsent(arrivalOf(sender, settings, callAndBand(record)), record);
}

} // namespace mvkl
