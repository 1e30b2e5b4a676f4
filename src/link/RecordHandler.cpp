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

#include <QStringBuilder>

#include <exception>
#include <optional>

namespace mvkl {

namespace {

QString senderText(const boost::asio::ip::udp::endpoint& sender) {
    return QString::fromStdString(sender.address().to_string()) % QLatin1Char(':') % QString::number(sender.port());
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
                        .order = nextLineOrder(),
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

std::optional<RecordHandler::Arrived> RecordHandler::arrive(const QByteArray& AData,
                                                            const boost::asio::ip::udp::endpoint& sender, bool noting) {
    // A copy of the datagram just handled, as multicast on several
    // interfaces delivers: dropped before anything reads it.
    const QString from = senderText(sender);
    if (m_duplicates && m_duplicates->repeated(AData, from))
        return std::nullopt;
    // Heartbeats, status and the like of the digital-mode programs and
    // contest loggers: no upload, no balloon.
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped)
        return std::nullopt;

    Arrived arrived;
    arrived.settings = m_settings.uploadSettings();
    const UploadSettings& settings = arrived.settings;
    if (!settings.loggerHost.isEmpty() && !m_senders.accepts(settings.loggerHost, sender.address()))
        return std::nullopt;

    // A QSO the logger sent in a message that can't be read: listed, so
    // that it doesn't vanish; nothing is posted, no balloon.
    if (decoded.outcome == DecodedDatagram::Outcome::Unreadable) {
        if (m_notes && noting)
            m_notes->noted({.received = QDateTime::currentDateTimeUtc(),
                            .order = nextLineOrder(),
                            .sender = from,
                            .why = RecordNotes::Why::Unreadable,
                            .reason = decoded.reason});
        return std::nullopt;
    }

    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : datagramText(AData);
    arrived.record = m_upload.editedRecord(text, settings.operador);
    const CallAndBand read = callAndBand(arrived.record);
    const QDateTime received = QDateTime::currentDateTimeUtc();
    if (listedAsCopy(arrived.record, received, from, read.call, read.band))
        return std::nullopt;
    arrived.unreadable = read.unreadable;
    Outbox::Arrival& arrival = arrived.arrival;
    arrival.received = received;
    arrival.order = nextLineOrder();
    arrival.sender = from;
    arrival.call = read.call;
    arrival.band = read.band;
    arrival.profile = settings.profile;
    arrival.servidor = settings.servidor;
    arrival.indicativo = settings.indicativo;
    arrival.claveApi = settings.claveApi;
    arrival.quiet = static_cast<bool>(read.unreadable);
    return arrived;
}

void RecordHandler::IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    const std::optional<Arrived> arrived = arrive(AData, sender, true);
    if (!arrived)
        return;
    const UploadSettings& settings = arrived->settings;
    const Outbox::Arrival& arrival = arrived->arrival;

    if (m_outbox) {
        // Kept before anything else: on the disk before its first request
        // starts, and posted by the outbox in turn.
        const Outbox::Admission admission = m_outbox->admit(arrival, arrived->record);
        if (admission != Outbox::Admission::NotKept) {
            if (arrived->unreadable)
                std::rethrow_exception(arrived->unreadable);
            // Behind records the logbook did not take: not sent now.
            if (admission == Outbox::Admission::Behind)
                m_balloon.showBalloon(outcomeText(QString(), arrival.call, arrival.band));
            return;
        }
    }

    const UploadOutcome outcome =
        m_upload.post(arrived->record, settings.claveApi, settings.profile, settings.servidor, settings.indicativo);
    if (m_outbox)
        m_outbox->handled(arrival, outcome);
    if (arrived->unreadable)
        std::rethrow_exception(arrived->unreadable);
    m_balloon.showBalloon(outcomeText(outcome.answer, arrival.call, arrival.band));
}

bool RecordHandler::keepForLater(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    if (!m_outbox || !m_outbox->enabled())
        return false;
    const std::optional<Arrived> arrived = arrive(AData, sender, false);
    return arrived && m_outbox->keepUnsent(arrived->arrival, arrived->record);
}

} // namespace mvkl
