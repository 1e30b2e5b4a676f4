#pragma once

#include "senders/DecodedDatagram.h"

namespace mvkl {

class XmlDatagram;

// The contact a contest logger sends as a <contactinfo> XML document, as one
// ADIF record: lower-case field names, lengths in UTF-16 units, ending in
// <eor>. `xml` has been read up to the root's start tag (senderFormat).
// Unreadable for XML that is not well-formed and for a contact without a
// callsign. Pure; any thread.
DecodedDatagram contactInfoRecord(XmlDatagram& xml);

} // namespace mvkl
