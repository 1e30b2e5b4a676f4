#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mvkl {

// The contact a contest logger sends as a <contactinfo> XML document, as one
// ADIF record: lower-case field names, lengths in UTF-16 units, ending in
// <eor>. Nothing for any other document, for XML that is not well-formed or
// declares a document type, and for a contact without a callsign. Pure; any
// thread.
std::optional<QString> contactInfoRecord(const QByteArray& datagram);

} // namespace mvkl
