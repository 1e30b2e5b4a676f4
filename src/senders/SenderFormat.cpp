#include "senders/SenderFormat.h"

#include "senders/XmlDatagram.h"

#include <cstring>

namespace mvkl {

namespace {

// Roots of the other XML that contest loggers send: edits and deletions of
// contacts already sent, radio and program status, spots, scores.
constexpr const char* kOtherLoggerRoots[] = {"contactreplace", "contactdelete",  "RadioInfo", "AppInfo",
                                             "spot",           "dynamicresults", "lookupinfo"};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool plainlyAdifRecord(const QByteArray& datagram) {
    const qsizetype size = datagram.size();
    // A byte order mark or a zero byte in front: maybe UTF-16 or UTF-32, which
    // the XML reader would read as such.
    if (size < 8 || std::memchr(datagram.constData(), 0, 4) != nullptr)
        return false;
    const auto lead = static_cast<unsigned char>(datagram[0]);
    if (lead == 0xEF || lead == 0xFE || lead == 0xFF)
        return false;

    qsizetype at = 0;
    while (at < size && isBlank(datagram[at]))
        ++at;
    // A start tag, not a declaration, comment or document type.
    if (at + 1 >= size || datagram[at] != '<' || datagram[at + 1] == '?' || datagram[at + 1] == '!')
        return false;
    bool colon = false;
    for (++at; at < size && !isBlank(datagram[at]) && datagram[at] != '>' && datagram[at] != '/'; ++at)
        colon = colon || datagram[at] == ':';
    if (!colon)
        return false;

    qsizetype end = size;
    while (end > 0 && isBlank(datagram[end - 1]))
        --end;
    return end >= 5 && QByteArrayView(datagram).sliced(end - 5, 5).compare("<eor>", Qt::CaseInsensitive) == 0;
}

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
