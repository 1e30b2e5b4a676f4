#pragma once

#include <QString>

namespace mvkl {

class HttpClient;
class SettingsSource;

// Where the window keeps the body of the latest upload (never shown). Any thread.
class BodyCopySink {
public:
    virtual ~BodyCopySink() = default;
    virtual void setBodyCopy(const QString& body) = 0;
};

// Forwards one ADIF record to the logbook. Seam for the record handler's tests.
class QsoUploader {
public:
    virtual ~QsoUploader() = default;
    // Returns the service's answer, or empty text when the request failed.
    // The body this call built is left in *bodyCopy (when given) and in the
    // window's body copy. Any thread.
    virtual QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                         const QString& aIndi, QString* bodyCopy = nullptr) = 0;
};

// The real upload: edits the record (operator read from the settings), posts
// the JSON body through the shared HTTP client, swallows every request error.
class QsoUpload : public QsoUploader {
public:
    QsoUpload(HttpClient& http, const SettingsSource& settings, BodyCopySink& memo);
    QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                 const QString& aIndi, QString* bodyCopy = nullptr) override;

private:
    HttpClient& m_http;
    const SettingsSource& m_settings;
    BodyCopySink& m_memo;
};

} // namespace mvkl
