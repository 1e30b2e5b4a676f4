#pragma once

#include <QString>
#include <QStringList>

namespace mvkl {

// An ADIF file of QSO the program could not send: a header that says so,
// then each record on a line of its own, line breaks CR LF. Pure; any thread.
QString unsentQsoFile(const QStringList& records);

} // namespace mvkl
