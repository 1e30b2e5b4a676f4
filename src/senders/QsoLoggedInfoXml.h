#pragma once

#include "senders/DecodedDatagram.h"

namespace mvkl {

class XmlDatagram;

// The ADIF record that a logger sends escaped inside the <ADIF> element of a
// <QsoLoggedInfoAdif> XML document: the element's unescaped text, after the
// header when it has one, line breaks around it trimmed. `xml` has been read
// up to the root's start tag (senderFormat). Unreadable for XML that is not
// well-formed and for a missing or empty record. Pure; any thread.
DecodedDatagram qsoLoggedInfoRecord(XmlDatagram& xml);

} // namespace mvkl
