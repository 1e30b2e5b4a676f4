#pragma once

#include <QByteArray>

namespace mvkl {

// Which kind of sender a datagram comes from, judged by its first bytes and,
// for XML, by its root element.
enum class SenderFormat {
    PlainText,          // anything else, ADIF among it: handled as sent
    DigitalModeMessage, // binary message of a digital-mode program
    ContactInfo,        // a contest logger's <contactinfo>
    QsoLoggedInfo,      // <QsoLoggedInfoAdif> with the ADIF record inside
    OtherXml,           // any other XML document, well-formed or not
};

// A datagram counts as XML when it opens with an XML declaration, a comment
// or a document type, when its root is one a known logger sends, or when it
// is a whole well-formed document; an ADIF record is none of these. Reads no
// document type and no entity. Pure; any thread.
SenderFormat senderFormat(const QByteArray& datagram);

} // namespace mvkl
