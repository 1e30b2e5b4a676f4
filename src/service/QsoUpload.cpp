#include "service/QsoUpload.h"

#include "service/BodyCopySink.h"
#include "service/FailureReason.h"
#include "service/HttpClient.h"
#include "service/QsoRequest.h"
#include "service/UploadSettings.h"

namespace mvkl {

QsoUpload::QsoUpload(HttpClient& http, const UploadSettingsSource& settings, BodyCopySink& memo)
    : m_http(http), m_settings(settings), m_memo(memo) {}

QString QsoUpload::JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                        const QString& aIndi, QString* bodyCopy) {
    const QString record = editedRecord(aStr, m_settings.uploadSettings().operador);
    return post(record, aKey, aProfile, aServidor, aIndi, bodyCopy).answer;
}

QString QsoUpload::editedRecord(const QString& raw, const QString& operador) {
    return editQsoRecord(raw, operador);
}

UploadOutcome QsoUpload::post(const QString& record, const QString& aKey, const QString& aProfile,
                              const QString& aServidor, const QString& aIndi, QString* bodyCopy) {
    const QString Json = qsoBody(aKey, aProfile, record);
    const QString address = qsoAddress(aServidor, aIndi);
    const QByteArray JsonToSend = Json.toUtf8(); // no byte-order mark

    m_memo.setBodyCopy(Json);
    if (bodyCopy)
        *bodyCopy = Json;

    UploadOutcome outcome;
    outcome.record = record;
    m_http.setContentType("application/json", "utf-8");
    HttpResponse answer;
    // Any failed request, whatever the reason, is an empty answer; the
    // record handler reports the failure.
    try {
        answer = m_http.post(address, JsonToSend);
    } catch (const HttpError& e) {
        const FailureReason why = failureReason(e, address.startsWith(QLatin1String("https://")));
        outcome.retryable = why.retryable;
        outcome.reason = why.text;
        outcome.status = e.kind() == HttpError::Kind::Status ? e.status() : 0;
        return outcome;
    } catch (const std::exception& e) {
        outcome.reason = QStringLiteral("error: ") + QString::fromStdString(e.what());
        return outcome;
    } catch (...) {
        outcome.reason = QStringLiteral("error desconocido");
        return outcome;
    }
    outcome.status = answer.status;
    outcome.answer = HttpClient::decodeBody(answer);
    outcome.delivered = outcome.answer.contains(QLatin1String("created"), Qt::CaseSensitive);
    if (!outcome.delivered)
        outcome.reason = notCreatedReason(answer.status, answer.body, answer.contentType).text;
    return outcome;
}

} // namespace mvkl
