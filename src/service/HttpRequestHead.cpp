#include "service/HttpRequestHead.h"

namespace mvkl {

namespace {

const QString kAccept = QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
const QString kUserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");

// Printable 7-bit characters go out as they are; anything else as "?". A
// CR or LF from a setting would otherwise end the line and start a header.
void appendAscii(QByteArray& out, const QString& text) {
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char* to = out.data() + at;
    for (QChar c : text)
        *to++ = c.unicode() >= 0x20 && c.unicode() < 0x7f ? static_cast<char>(c.unicode()) : '?';
}

void appendHeader(QByteArray& out, const char* name, const QString& value) {
    out.append(name);
    out.append(": ");
    appendAscii(out, value);
    out.append("\r\n");
}

} // namespace

QByteArray HttpRequestHead::toBytes() const {
    QByteArray out;
    out.reserve(256 + path.size() + host.size() + contentType.size() + cookie.size());
    appendAscii(out, method);
    out.append(' ');
    appendAscii(out, path);
    out.append(http11 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    if (keepAlive)
        appendHeader(out, "Connection", QStringLiteral("keep-alive"));
    if (!contentType.isEmpty())
        appendHeader(out, "Content-Type", contentType);
    if (contentLength)
        appendHeader(out, "Content-Length", QString::number(*contentLength));
    appendHeader(out, "Host", host);
    appendHeader(out, "Accept", kAccept);
    appendHeader(out, "Accept-Encoding", QStringLiteral("identity"));
    appendHeader(out, "User-Agent", kUserAgent);
    if (!cookie.isEmpty())
        appendHeader(out, "Cookie", QString::fromLatin1(cookie));
    out.append("\r\n");
    return out;
}

} // namespace mvkl
