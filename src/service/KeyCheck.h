#pragma once

#include <QByteArray>
#include <QString>

namespace mvkl {

class HttpClient;
class XmlDocument;
struct FailureReason;

// The answer when the request itself failed (Windows-1252 bytes).
QByteArray keyCheckFailureText();

// Asks the logbook whether claveApi opens the logbook indicativo. Returns, in
// the system code page, "ok", another status, the message, or the failure
// text. Throws XmlError for an answer that is not XML, whose root is not
// "auth", or that has neither a usable status nor a message. An answer body
// over 64 KiB is a failed request. Blocks for at most the client's time limits. Never opens xml: the caller does. User-
// interface thread.
// When the request failed and failure is given, why, in Spanish, and whether
// the logbook may answer a later try; when unreachable is given, whether the
// logbook was never reached (logbookUnreachable).
QByteArray conecta(HttpClient& http, XmlDocument& xml, const QString& servidor, const QString& indicativo,
                   const QString& claveApi, FailureReason* failure = nullptr, bool* unreachable = nullptr);

// The reading half of conecta: the answer's body bytes to "ok", another
// status or the message, in the system code page. Throws XmlError as conecta
// does; after a parse error xml is left closed.
QByteArray readKeyCheckAnswer(XmlDocument& xml, const QByteArray& body);

} // namespace mvkl
