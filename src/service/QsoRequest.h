#pragma once

#include <QString>

namespace mvkl {

// Pure pieces of a QSO upload. Any thread.

// "submode" -> "mode", then "comment" -> "notes" inside field names (exact,
// every occurrence; field data are never touched), then the field "operator"
// with the operator's callsign before <eor>.
QString editQsoRecord(const QString& record, const QString& operador);

// The content of a JSON string: quotation mark and reverse solidus escaped,
// every control character U+0000..U+001F escaped, everything else unchanged.
QString jsonStringContent(const QString& text);

// The request body, record being the edited record:
// {"key": "...","station_profile_id": "...","type": "adif","string": "..."}
QString qsoBody(const QString& key, const QString& profile, const QString& record);

// servidor (with "http://" before it unless it names http:// or https://
// itself) "/" indicativo "/index.php/api/qso", nothing encoded.
QString qsoAddress(const QString& servidor, const QString& indicativo);

} // namespace mvkl
