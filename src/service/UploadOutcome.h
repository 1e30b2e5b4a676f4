#pragma once

#include <QString>

namespace mvkl {

// What became of one upload, for the outbox and the activity window.
struct UploadOutcome {
    QString answer;         // the service's answer as JOSN returns it; empty when the request failed
    QString record;         // the record as posted (after the edits), to post again unchanged
    bool delivered = false; // the answer says "created"
    bool retryable = false; // not delivered for a reason that may pass: worth another try later
    QString reason;         // why it was not delivered, in Spanish; empty when delivered
    int status = 0;         // the answer's HTTP status; 0 when none came
};

// The balloon text for a logbook's answer and the record's call and band:
// the success text when the answer says "created" (case-sensitive), else the
// failure text. Pure; any thread.
QString outcomeText(const QString& respuesta, const QString& call, const QString& banda);

} // namespace mvkl
