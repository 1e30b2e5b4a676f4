#include "link/RecordHandler.h"

#include "adif/AdifField.h"
#include "service/BalloonSink.h"
#include "senders/DatagramDecoder.h"
#include "senders/DatagramText.h"
#include "service/HandlerSettings.h"
#include "outbox/Outbox.h"
#include "link/SenderFilter.h"
#include "service/QsoUploader.h"

namespace mvkl {

RecordHandler::RecordHandler(const HandlerSettings& settings, QsoUploader& upload, BalloonSink& balloon,
                             SenderFilter& senders)
    : m_settings(settings), m_upload(upload), m_balloon(balloon), m_senders(senders) {}

void RecordHandler::IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender) {
    // Heartbeats, status and the like of the digital-mode programs and
    // contest loggers: no upload, no balloon.
    const DecodedDatagram decoded = decodeSenderDatagram(AData);
    if (decoded.outcome == DecodedDatagram::Outcome::Dropped || decoded.outcome == DecodedDatagram::Outcome::Unreadable)
        return;

    const QString server = m_settings.server();
    if (!server.isEmpty() && !m_senders.accepts(server, sender.address()))
        return;

    const QString profile = m_settings.profile();
    const QString servidor = m_settings.servidor();
    const QString indicativo = m_settings.indicativo();
    const QString text = decoded.outcome == DecodedDatagram::Outcome::Record ? decoded.record : datagramText(AData);
    const QString claveapi = m_settings.claveApi();

    Outbox::Arrival arrival;
    if (m_outbox) {
        arrival.received = QDateTime::currentDateTimeUtc();
        arrival.sender =
            QString::fromStdString(sender.address().to_string()) + QLatin1Char(':') + QString::number(sender.port());
        arrival.profile = profile;
        arrival.servidor = servidor;
        arrival.indicativo = indicativo;
        if (m_outbox->holdsBack(servidor, indicativo)) {
            // Behind the records waiting for this logbook, so that it gets
            // them in the order they were logged; not sent now.
            const QString record = m_upload.editedRecord(text);
            const QString minus = upperCase(record);
            arrival.band = ExtraeCampoAdif(QStringLiteral("BAND"), minus);
            arrival.call = ExtraeCampoAdif(QStringLiteral("CALL"), minus);
            m_outbox->queueBehind(arrival, record);
            m_balloon.showBalloon(outcomeText(QString(), arrival.call, arrival.band));
            return;
        }
    }

    // This handling's own body, not whatever the window's copy holds by now.
    QString body;
    const UploadOutcome outcome = m_upload.upload(text, claveapi, profile, servidor, indicativo, &body);

    const QString minus = upperCase(body);
    const QString banda = ExtraeCampoAdif(QStringLiteral("BAND"), minus);
    const QString call = ExtraeCampoAdif(QStringLiteral("CALL"), minus);

    if (m_outbox) {
        arrival.call = call;
        arrival.band = banda;
        m_outbox->handled(arrival, outcome);
    }
    m_balloon.showBalloon(outcomeText(outcome.answer, call, banda));
}

QString RecordHandler::outcomeText(const QString& respuesta, const QString& call, const QString& banda) {
    if (respuesta.contains(QLatin1String("created"), Qt::CaseSensitive))
        return QStringLiteral("QSO enviado correctamente...") + QStringLiteral("\r\n") +
               QStringLiteral("Indicativo: ") + call + QStringLiteral("\r\n") + QStringLiteral("Banda: ") + banda;
    return QStringLiteral("No se ha podido enviar el QSO...");
}

QString RecordHandler::upperCase(const QString& text) {
    QString upper;
    upper.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            char32_t code = QChar::toUpper(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            if (!QChar::requiresSurrogates(code)) // keep the length in UTF-16 units
                code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            upper.append(QChar(QChar::highSurrogate(code)));
            upper.append(QChar(QChar::lowSurrogate(code)));
            ++i;
        } else {
            upper.append(unit.toUpper()); // stays in the BMP
        }
    }
    return upper;
}

} // namespace mvkl
