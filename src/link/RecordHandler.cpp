#include "link/RecordHandler.h"

#include "adif/AdifField.h"
#include "link/DuplicateCheck.h"
#include "link/RecordNotes.h"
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

} // namespace

bool RecordHandler::listedAsCopy(const QString& record, const QDateTime& received, const QString& sender,
                                 const QString& call, const QString& band) {
    if (!m_duplicates)
        return false;
    const auto first = m_duplicates->firstCopy(record, received, sender);
    if (!first || m_postDuplicates)
        return false;
    if (m_notes)
        m_notes->noted({.received = received,
                        .sender = sender,
                        .call = call,
                        .band = band,
                        .why = RecordNotes::Why::Duplicate,
                        .reason = duplicateReason(*first, received)});
    return true;
}

RecordHandler::RecordHandler(const UploadSettingsSource& settings, QsoUploader& upload, BalloonSink& balloon,
                             SenderFilter& senders)
    : m_settings(settings), m_upload(upload), m_balloon(balloon), m_senders(senders) {}

void RecordHandler::IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    if (m_duplicates && m_duplicates->repeated(AData, senderText(sender)))
        return;
    // Heartbeats, status and the like of the digital-mode programs and
    // contest loggers: no upload, no balloon.
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped)
        return;

    const UploadSettings settings = m_settings.uploadSettings();
    if (!settings.loggerHost.isEmpty() && !m_senders.accepts(settings.loggerHost, sender.address()))
        return;

    // A QSO the logger sent in a message that can't be read: listed, so
    // that it doesn't vanish; nothing is posted, no balloon.
    if (decoded.outcome == DecodedDatagram::Outcome::Unreadable) {
        if (m_notes)
            m_notes->noted({.received = QDateTime::currentDateTimeUtc(),
                            .sender = senderText(sender),
                            .why = RecordNotes::Why::Unreadable,
                            .reason = decoded.reason});
        return;
    }

    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : datagramText(AData);
    const QString record = m_upload.editedRecord(text, settings.operador);

    const CallAndBand read = callAndBand(record);
    const QDateTime received = QDateTime::currentDateTimeUtc();
    if (listedAsCopy(record, received, senderText(sender), read.call, read.band))
        return;

    Outbox::Arrival arrival;
    if (m_outbox) {
        arrival.received = received;
        arrival.sender = senderText(sender);
        arrival.call = read.call;
        arrival.band = read.band;
        arrival.profile = settings.profile;
        arrival.servidor = settings.servidor;
        arrival.indicativo = settings.indicativo;
        if (m_outbox->holdsBack(settings.servidor, settings.indicativo)) {
            // Behind the records waiting for this logbook, so that it gets
            // them in the order they were logged; not sent now.
            m_outbox->queueBehind(arrival, record);
            if (read.unreadable)
                std::rethrow_exception(read.unreadable);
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
    if (!m_outbox || !m_outbox->enabled())
        return false;
    if (m_duplicates && m_duplicates->repeated(AData, senderText(sender)))
        return false;
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped || decoded.outcome == DecodedDatagram::Outcome::Unreadable)
        return false;
    const UploadSettings settings = m_settings.uploadSettings();
    if (!settings.loggerHost.isEmpty() && !m_senders.accepts(settings.loggerHost, sender.address()))
        return false;

    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : datagramText(AData);
    const QString record = m_upload.editedRecord(text, settings.operador);
    const CallAndBand read = callAndBand(record);
    const QDateTime received = QDateTime::currentDateTimeUtc();
    if (listedAsCopy(record, received, senderText(sender), read.call, read.band))
        return false;
    Outbox::Arrival arrival;
    arrival.received = received;
    arrival.sender = senderText(sender);
    arrival.call = read.call;
    arrival.band = read.band;
    arrival.profile = settings.profile;
    arrival.servidor = settings.servidor;
    arrival.indicativo = settings.indicativo;
    return m_outbox->queueBehind(arrival, record);
}

} // namespace mvkl
