#pragma once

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
};

} // namespace mvkl
