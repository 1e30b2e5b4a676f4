#include "senders/XmlDatagram.h"

#include "senders/DatagramText.h"
#include "text/CodePage.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace mvkl {

namespace {

// Encodings read as Windows-1252: ISO-8859-1 differs only in 0x80-0x9F, which
// a logger declaring it writes in the system code page (the euro sign, quotes).
constexpr const char* kWindows1252Names[] = {"windows-1252", "cp1252",     "x-cp1252", "iso-8859-1",
                                             "iso8859-1",    "iso_8859-1", "latin1",   "latin-1"};

// The encoding that an XML declaration at the very start names; empty without one.
QByteArray declaredEncoding(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml")) // plain ADIF, and most XML: nothing to match
        return {};
    static const QRegularExpression declaration(
        QStringLiteral("^<\\?xml\\s+version\\s*=\\s*(?:\"[^\"]*\"|'[^']*')\\s+encoding\\s*=\\s*"
                       "(?:\"([A-Za-z][A-Za-z0-9._-]*)\"|'([A-Za-z][A-Za-z0-9._-]*)')"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    if (!match.hasMatch())
        return {};
    return (match.captured(1) + match.captured(2)).toLatin1().toLower();
}

// UTF-16 and UTF-32 show themselves by a byte order mark or by the zero bytes
// around the first "<". Other documents are read by the encoding they
// declare; one that declares none, a Unicode one (a declaration written for
// UTF-16 and then sent in 8 bits), one this system does not know or one that
// does not keep ASCII is read as UTF-8, and as Windows-1252 when it is not
// valid UTF-8: loggers that write the system code page often declare UTF-8 or
// nothing.
QString documentText(const QByteArray& datagram) {
    const auto unicode = QStringConverter::encodingForData(datagram, u'<');
    if (unicode && *unicode != QStringConverter::Utf8) {
        QStringDecoder decoder(*unicode, QStringDecoder::Flag::Stateless);
        return decoder.decode(datagram);
    }
    const QByteArray bytes = datagram.startsWith("\xEF\xBB\xBF") ? datagram.sliced(3) : datagram;
    const QByteArray declared = declaredEncoding(bytes);
    for (const char* name : kWindows1252Names) {
        if (declared == name)
            return fromSystemCodePage(bytes);
    }
    if (!declared.isEmpty() && !declared.startsWith("utf") && !declared.startsWith("ucs") &&
        !declared.contains("ascii")) {
        QStringDecoder decoder(declared.constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            // Taken only when it reads the declaration as it was just read,
            // as an encoding that leaves ASCII as it is.
            QString text = decoder.decode(bytes);
            if (text.startsWith(u"<?xml"))
                return text;
        }
    }
    return datagramText(bytes);
}

// Opens, after blanks, with "<?" or "<!".
bool opensWithMarkup(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\r' || text[at] == u'\n'))
        ++at;
    const QStringView rest = QStringView(text).sliced(at);
    return rest.startsWith(u"<?") || rest.startsWith(u"<!");
}

} // namespace

XmlDatagram::XmlDatagram(const QByteArray& datagram) : XmlDatagram(documentText(datagram)) {}

// Handed text, the reader leaves the encoding that the declaration names alone.
XmlDatagram::XmlDatagram(const QString& text) : m_reader(text), m_opensAsXml(opensWithMarkup(text)) {
    m_reader.setNamespaceProcessing(false);
}

QString XmlDatagram::readRoot() {
    while (!atEnd()) {
        if (readNext() == QXmlStreamReader::StartElement)
            return name();
    }
    return {};
}

QXmlStreamReader::TokenType XmlDatagram::readNext() {
    const auto token = m_reader.readNext();
    if (token != QXmlStreamReader::DTD)
        return token;
    m_refusedDocumentType = true;
    m_reader.raiseError(QStringLiteral("document type refused"));
    return QXmlStreamReader::Invalid;
}

bool XmlDatagram::readToEnd() {
    while (!atEnd())
        readNext();
    return !hasError();
}

QString XmlDatagram::readElementText(QXmlStreamReader::ReadElementTextBehaviour behaviour) {
    return m_reader.readElementText(behaviour);
}

} // namespace mvkl
