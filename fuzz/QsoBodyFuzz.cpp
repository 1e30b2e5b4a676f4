// Any record, key, profile and operator: the body is valid JSON that decodes
// to the inputs, its "string" member being the edited record.
#include "service/QsoRequest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzText.h"

#include <cstdlib>
#include <string>

using mvkl::fuzz::check;
using mvkl::fuzz::takeText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QString key = takeText(in, false, false);
    const QString profile = takeText(in, false, false);
    const QString op = takeText(in, false, false);
    const QString record = takeText(in, false, true);

    const QString edited = mvkl::editQsoRecord(record, op);
    const QByteArray body = mvkl::qsoBody(key, profile, edited).toUtf8();

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    check(error.error == QJsonParseError::NoError && doc.isObject());
    const QJsonObject o = doc.object();
    check(o.size() == 4);
    check(o.value(QLatin1String("key")).toString() == key);
    check(o.value(QLatin1String("station_profile_id")).toString() == profile);
    check(o.value(QLatin1String("type")).toString() == QLatin1String("adif"));
    check(o.value(QLatin1String("string")).toString() == edited);
    check(body.startsWith("{\"key\": \"") && body.endsWith("\"}"));
    return 0;
}
