#pragma once

#include <QString>

namespace mvkl {

// Pure functions on the text of one ADIF record in tagged form
// ("<NAME:LEN>data ... <eor>"). Positions and lengths count UTF-16 units.
// Any thread.

// The data of the first field named exactly aCampo (case-sensitive); empty
// when there is none. A data type indicator after the length is skipped
// (<CALL:3:S>ABC reads ABC). Throws ConversionError when the length is not a
// whole number.
QString ExtraeCampoAdif(const QString& aCampo, const QString& aAdif);

// As ExtraeCampoAdif, but empty instead of an error when the length is not a
// whole number: for reads that must never lose the record they look at.
QString fieldDataOrEmpty(const QString& aCampo, const QString& aAdif);

// The tag and data of one field: <name:length>data, the length in UTF-16 units.
QString adifField(const QString& name, const QString& data);

// Upper case one code point for one code point, so that ADIF lengths still
// count the same UTF-16 units ("ß" stays "ß").
QString upperCaseAdif(const QString& text);

// aAdif with the field <aCampo:len>aValor inserted right in front of the last
// end-of-record tag <eor> (any case); appended when the record has no such tag.
QString EnterCampoAdif(const QString& aCampo, const QString& aValor, const QString& aAdif);

} // namespace mvkl
