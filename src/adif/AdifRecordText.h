#pragma once

#include <QString>

#include <optional>

namespace mvkl {

// The record out of ADIF text that a logger sent whole: what follows the
// header's <EOH> (any case), or the whole text when it has no header, with
// the line breaks around it trimmed. Nothing when no record text is left.
// Pure; any thread.
std::optional<QString> recordAfterHeader(const QString& adif);

// How many records an ADIF file's text holds: its <EOR> tags (any case),
// each field's data skipped by its length so that data that looks like a tag
// is not one. A header up to <EOH> is not a record. Pure; any thread.
int adifRecordCount(const QString& adif);

} // namespace mvkl
