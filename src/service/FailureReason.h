#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

class HttpError;

// Why a request failed, in a few Spanish words for the user, and whether the
// same request is worth another try later (no connection, a name that did not
// resolve, a time limit, a connection broken before the answer, 408, 429,
// 5xx) or the service refused it on purpose (everything else).
struct FailureReason {
    QString text;
    bool retryable = false;
};

// Whether the request never got an answer from the logbook because the
// network or the logbook was not there (yet): no connection, a name that did
// not resolve, a time limit. Such a failure may pass by itself within minutes,
// as when the network comes up after the session has started.
bool logbookUnreachable(const HttpError& error);

// overHttps: the request went to an https:// address already, so a redirect
// to one is no hint to type it.
FailureReason failureReason(const HttpError& error, bool overHttps = false);

// A 2xx answer without "created": the service took the request and refused
// the record.
FailureReason notCreatedReason(int status, const QByteArray& body, const QByteArray& contentType);

// For an answer that says "created" but that nothing new was stored (a JSON
// object with "imported_count" 0: a duplicate, a record without a call):
// "el logbook no guardó un QSO nuevo: " and its first "messages" text, tags
// removed. Empty for any other answer.
QString notStoredReason(const QString& answer);

// The service's own words in an answer: the "reason" or "message" of a JSON
// object, the title or first heading of an HTML page (its text when it has
// neither), the "reason" or "message" of an XML document, else the start of
// the body; on one line, 200 characters at most, control characters removed.
// Empty for an empty body. Pure, as is all of this file.
QString serviceReason(const QByteArray& body, const QByteArray& contentType);

} // namespace mvkl
