#pragma once

#include <QByteArray>

namespace mvkl {

class XmlDatagram;

// Which logger's XML a datagram holds, judged by its root element, or that it
// is no XML at all. The digital-mode programs' binary messages are told apart
// before, by their magic number (isDigitalModeMessage).
enum class SenderFormat {
    PlainText,     // anything else, ADIF among it: handled as sent
    ContactInfo,   // a contest logger's <contactinfo>
    QsoLoggedInfo, // <QsoLoggedInfoAdif> with the ADIF record inside
    OtherXml,      // any other XML document, well-formed or not
};

// A datagram counts as XML when it opens with an XML declaration, a comment
// or a document type, when its root is one a known logger sends, or when it
// is a whole well-formed document; an ADIF record is none of these. Reads
// `xml` up to the root's start tag, where the reader of that format goes on
// (on to the end for a root no logger sends). Pure; any thread.
SenderFormat senderFormat(XmlDatagram& xml);

// True for what senderFormat() can only call PlainText, seen in the bytes
// alone, without reading them as XML: 8-bit text whose first tag is an ADIF
// field's (its name holds a ":", which no known root's does) and which ends,
// after blanks, with the <eor> tag, which leaves an element open and so no
// XML document well-formed. False says nothing. Most records that loggers
// send are such, and so skip the XML reader. Pure; any thread.
bool plainlyAdifRecord(const QByteArray& datagram);

} // namespace mvkl
