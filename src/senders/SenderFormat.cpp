#include "senders/SenderFormat.h"

#include "senders/XmlDatagram.h"

namespace mvkl {

namespace {

// Roots of the other XML that contest loggers send: edits and deletions of
// contacts already sent, radio and program status, spots, scores.
constexpr const char* kOtherLoggerRoots[] = {"contactreplace", "contactdelete",  "RadioInfo", "AppInfo",
                                             "spot",           "dynamicresults", "lookupinfo"};

} // namespace

SenderFormat senderFormat(XmlDatagram& xml) {
    const QString root = xml.readRoot();
    if (root == QLatin1String("contactinfo"))
        return SenderFormat::ContactInfo;
    if (root == QLatin1String("QsoLoggedInfoAdif"))
        return SenderFormat::QsoLoggedInfo;
    for (const char* other : kOtherLoggerRoots) {
        if (root == QLatin1String(other))
            return SenderFormat::OtherXml;
    }
    if (xml.refusedDocumentType())
        return SenderFormat::OtherXml; // not read any further
    if (xml.readToEnd() || xml.opensAsXml())
        return SenderFormat::OtherXml;
    return SenderFormat::PlainText;
}

} // namespace mvkl
