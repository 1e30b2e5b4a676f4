#pragma once

#include "service/QsoUploader.h"

#include <QString>

namespace mvkl {

class BodyCopySink;
class HttpClient;
class OperatorSource;

// The real upload: edits the record (operator read at the moment of the
// upload), posts the JSON body through the shared HTTP client, swallows every
// request error (upload() and repost() tell why).
class QsoUpload : public QsoUploader {
public:
    QsoUpload(HttpClient& http, const OperatorSource& operatorSource, BodyCopySink& memo);
    QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                 const QString& aIndi, QString* bodyCopy = nullptr) override;
    UploadOutcome upload(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                         const QString& aIndi, QString* bodyCopy = nullptr) override;
    QString editedRecord(const QString& aStr) override;
    UploadOutcome repost(const QString& record, const QString& aKey, const QString& aProfile, const QString& aServidor,
                         const QString& aIndi, QString* bodyCopy = nullptr) override;

private:
    HttpClient& m_http;
    const OperatorSource& m_operator;
    BodyCopySink& m_memo;
};

} // namespace mvkl
