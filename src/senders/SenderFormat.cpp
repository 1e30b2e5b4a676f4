#include "senders/SenderFormat.h"

#include "senders/DigitalModeMessage.h"

#include <QXmlStreamReader>

namespace mvkl {

namespace {

// Roots of the other XML that contest loggers send: edits and deletions of
// contacts already sent, radio and program status, spots, scores.
constexpr const char* kOtherLoggerRoots[] = {"contactreplace", "contactdelete",  "RadioInfo", "AppInfo",
                                             "spot",           "dynamicresults", "lookupinfo"};

// Opens, after a byte order mark and blanks, with "<?" or "<!": an XML
// declaration, a processing instruction, a comment or a document type.
bool opensAsXml(const QByteArray& datagram) {
    QByteArrayView rest(datagram);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
        rest = rest.sliced(1);
    return rest.startsWith("<?") || rest.startsWith("<!");
}

} // namespace

SenderFormat senderFormat(const QByteArray& datagram) {
    if (isDigitalModeMessage(datagram))
        return SenderFormat::DigitalModeMessage;

    QXmlStreamReader reader(datagram);
    reader.setNamespaceProcessing(false);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return SenderFormat::OtherXml; // not read any further
        if (token != QXmlStreamReader::StartElement || rootSeen)
            continue;
        rootSeen = true;
        const auto root = reader.qualifiedName();
        if (root == QLatin1String("contactinfo"))
            return SenderFormat::ContactInfo;
        if (root == QLatin1String("QsoLoggedInfoAdif"))
            return SenderFormat::QsoLoggedInfo;
        for (const char* other : kOtherLoggerRoots) {
            if (root == QLatin1String(other))
                return SenderFormat::OtherXml;
        }
    }
    if (!reader.hasError() || opensAsXml(datagram))
        return SenderFormat::OtherXml;
    return SenderFormat::PlainText;
}

} // namespace mvkl
