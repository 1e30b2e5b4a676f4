#pragma once

#include "service/UploadOutcome.h"

#include <QString>

namespace mvkl {

// Forwards one ADIF record to the logbook. Seam for the record handler's tests.
class QsoUploader {
public:
    virtual ~QsoUploader() = default;
    // Returns the service's answer, or empty text when the request failed.
    // The body this call built is left in *bodyCopy (when given) and in the
    // window's body copy. Any thread.
    virtual QString JOSN(const QString& aStr, const QString& aKey, const QString& aProfile, const QString& aServidor,
                         const QString& aIndi, QString* bodyCopy = nullptr) = 0;

    // As JOSN, with what became of the record and why. The plain version
    // knows only the answer.
    virtual UploadOutcome upload(const QString& aStr, const QString& aKey, const QString& aProfile,
                                 const QString& aServidor, const QString& aIndi, QString* bodyCopy = nullptr) {
        UploadOutcome outcome;
        outcome.answer = JOSN(aStr, aKey, aProfile, aServidor, aIndi, bodyCopy);
        outcome.record = aStr;
        outcome.delivered = outcome.answer.contains(QLatin1String("created"));
        if (!outcome.delivered)
            outcome.reason = QStringLiteral("no enviado");
        return outcome;
    }

    // The record as upload() would post it, without posting it.
    virtual QString editedRecord(const QString& aStr) { return aStr; }

    // Posts a record upload() edited already, unchanged, in a body with the
    // key given now.
    virtual UploadOutcome repost(const QString& record, const QString& aKey, const QString& aProfile,
                                 const QString& aServidor, const QString& aIndi, QString* bodyCopy = nullptr) {
        return upload(record, aKey, aProfile, aServidor, aIndi, bodyCopy);
    }
};

} // namespace mvkl
