#pragma once

#include <QString>

#include <optional>

namespace mvkl {

class XmlDatagram;

// The ADIF record that a logger sends escaped inside the <ADIF> element of a
// <QsoLoggedInfoAdif> XML document: the element's unescaped text, after the
// header when it has one, line breaks around it trimmed. `xml` has been read
// up to the root's start tag (senderFormat). Nothing for XML that is not
// well-formed and for an empty record. Pure; any thread.
std::optional<QString> qsoLoggedInfoRecord(XmlDatagram& xml);

} // namespace mvkl
