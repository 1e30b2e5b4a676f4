#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mvkl {

// The ADIF record that a logger sends escaped inside the <ADIF> element of a
// <QsoLoggedInfoAdif> XML document: the element's unescaped text, after the
// header when it has one, line breaks around it trimmed. Nothing for any
// other document, for XML that is not well-formed or declares a document
// type, and for an empty record. Pure; any thread.
std::optional<QString> qsoLoggedInfoRecord(const QByteArray& datagram);

} // namespace mvkl
