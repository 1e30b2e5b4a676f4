#pragma once

#include "service/QsoUploader.h"

#include <QString>

namespace mvkl {

class BodyCopySink;
class HttpClient;
class UploadSettingsSource;

// The real upload: edits the record, posts the JSON body through the shared
// HTTP client (which serves one request at a time), swallows every request
// error (post() tells why). Any thread: the listener's workers and the outbox
// call it at once. The client, settings and sink must outlive it.
class QsoUpload : public QsoUploader {
public:
    QsoUpload(HttpClient& http, const UploadSettingsSource& settings, BodyCopySink& memo);

    // Edit and post in one: the operator as it stands now; the service's
    // answer, or empty text when the request failed.
    QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                 const QString& aIndi, QString* bodyCopy = nullptr);

    QString editedRecord(const QString& raw, const QString& operador) override;
    UploadOutcome post(const QString& record, const QString& aKey, const QString& aProfile, const QString& aServidor,
                       const QString& aIndi, QString* bodyCopy = nullptr) override;

private:
    HttpClient& m_http;
    const UploadSettingsSource& m_settings;
    BodyCopySink& m_memo;
};

} // namespace mvkl
