#include "service/QsoUpload.h"

#include "service/BodyCopySink.h"
#include "service/HttpClient.h"
#include "service/OperatorSource.h"
#include "service/QsoRequest.h"

namespace mvkl {

QsoUpload::QsoUpload(HttpClient& http, const OperatorSource& operatorSource, BodyCopySink& memo)
    : m_http(http), m_operator(operatorSource), m_memo(memo) {}

QString QsoUpload::JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                        const QString& aIndi, QString* bodyCopy) {
    const QString record = editQsoRecord(aStr, m_operator.operatorCall());
    const QString Json = qsoBody(aKey, aProfile, record);
    const QString address = qsoAddress(aServidor, aIndi);
    const QByteArray JsonToSend = Json.toUtf8(); // no byte-order mark

    m_memo.setBodyCopy(Json);
    if (bodyCopy)
        *bodyCopy = Json;

    m_http.setContentType("application/json", "utf-8");
    HttpResponse answer;
    try {
        answer = m_http.post(address, JsonToSend);
    } catch (...) {
        // Any failed request, whatever the reason, is an empty answer; the
        // record handler reports the failure.
        return QString();
    }
    const QString sResponse = HttpClient::decodeBody(answer);
    return sResponse;
}

} // namespace mvkl
