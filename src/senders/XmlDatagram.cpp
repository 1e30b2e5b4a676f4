#include "senders/XmlDatagram.h"

namespace mvkl {

namespace {

bool opensWithMarkup(const QByteArray& datagram) {
    QByteArrayView rest(datagram);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
        rest = rest.sliced(1);
    return rest.startsWith("<?") || rest.startsWith("<!");
}

} // namespace

XmlDatagram::XmlDatagram(const QByteArray& datagram) : m_reader(datagram), m_opensAsXml(opensWithMarkup(datagram)) {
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
