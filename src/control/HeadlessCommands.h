#pragma once

#include <QString>

class QTextStream;

namespace mvkl {

struct SettingAssignment;

// mvkld's one-shot commands over the settings file at registryPath. Each
// writes its outcome to `out`, problems to `err`, and returns the exit
// status: 0 done, 1 failed, 2 a value or setting not usable. One thread.

// set: writes one value as CONECTAR's store writes it (the whole file
// replaced at once, owner-only, the API key scrambled). A refused assignment
// leaves the file untouched.
int setSetting(const QString& registryPath, const SettingAssignment& assignment, QTextStream& out, QTextStream& err);

// show: the file's path and every setting, the API key masked.
int showSettings(const QString& registryPath, QTextStream& out, QTextStream& err);

// check: the key check once, within the HTTP client's time limits; 0 only
// when the logbook answers "ok".
int checkKey(const QString& registryPath, QTextStream& out, QTextStream& err);

// How show prints the API key: nothing for no key, else eight asterisks
// whatever its length. Pure.
QString maskedKey(const QString& key);

} // namespace mvkl
