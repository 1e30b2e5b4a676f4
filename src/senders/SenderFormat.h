#pragma once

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

} // namespace mvkl
