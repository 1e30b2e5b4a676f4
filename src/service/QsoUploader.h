#pragma once

#include "service/UploadOutcome.h"

#include <QString>

namespace mvkl {

// Forwards one ADIF record to the logbook in two steps, so that a record is
// edited once and may be posted later, or again, unchanged. Seam for the
// record handler's and the outbox's tests. Any thread.
class QsoUploader {
public:
    virtual ~QsoUploader() = default;

    // The record as it will be posted: field names renamed, the operator's
    // call added before <eor>.
    virtual QString editedRecord(const QString& raw, const QString& operador) = 0;

    // Posts an edited record unchanged, in a body with the key and profile
    // given now; what became of it and why. The body is left in *bodyCopy
    // (when given) and in the window's body copy. Never throws for a failed
    // request.
    virtual UploadOutcome post(const QString& record, const QString& aKey, const QString& aProfile,
                               const QString& aServidor, const QString& aIndi, QString* bodyCopy = nullptr) = 0;
};

} // namespace mvkl
