#pragma once

#include <QString>

namespace mvkl {

// The application's title, made from the executable's path: the folder
// dropped, the name cut before its first ".", the first character as it is
// and every other in lower case ("/usr/bin/MVKL" -> "Mvkl", "mvkl" stays). Pure.
QString applicationTitle(const QString& executablePath);

} // namespace mvkl
