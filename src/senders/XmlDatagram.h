#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

namespace mvkl {

// One datagram read as an XML document, front to back in one pass: first up
// to the root's start tag, to tell which logger's format it is, then on from
// there by the reader of that format. The bytes are read as UTF-16 or UTF-32
// when they show it, else by the encoding the XML declaration names (ISO-8859-1
// as Windows-1252), else as UTF-8 or, when they are not valid UTF-8, as
// Windows-1252. A document type is refused, never read: it is the way to
// entity expansion, and no logger sends one. Pure; one thread at a time.
class XmlDatagram {
public:
    explicit XmlDatagram(const QByteArray& datagram);
    XmlDatagram(const XmlDatagram&) = delete;
    XmlDatagram& operator=(const XmlDatagram&) = delete;

    // Whether the document opens, after a byte order mark and blanks, with
    // "<?" or "<!": an XML declaration, a processing instruction, a comment
    // or a document type.
    bool opensAsXml() const { return m_opensAsXml; }

    // Reads on to the root's start tag and gives its name; empty when the
    // document ends, breaks or declares a document type before it.
    QString readRoot();
    // The next token; a document type ends the reading with an error instead.
    QXmlStreamReader::TokenType readNext();
    // Reads on to the end; true when the whole document is well-formed.
    bool readToEnd();

    bool atEnd() const { return m_reader.atEnd(); }
    bool hasError() const { return m_reader.hasError(); }
    bool refusedDocumentType() const { return m_refusedDocumentType; }

    // At a start tag: the element's name as written, prefix included, and
    // its text, read on to its end tag.
    QString name() const { return m_reader.qualifiedName().toString(); }
    QString
    readElementText(QXmlStreamReader::ReadElementTextBehaviour behaviour = QXmlStreamReader::ErrorOnUnexpectedElement);

private:
    explicit XmlDatagram(const QString& text);

    QXmlStreamReader m_reader;
    bool m_opensAsXml = false;
    bool m_refusedDocumentType = false;
};

} // namespace mvkl
