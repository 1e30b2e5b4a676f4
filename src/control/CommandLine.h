#pragma once

#include <QString>
#include <QStringList>

namespace mvkl {

// What the command line asks for. The program takes no settings from it:
// only --help (-h) and --version (-v) are its own, and they print and end
// before anything starts; every other argument is left to Qt's own options
// (-platform, -display...) as before.
enum class CommandLineAction { Run, Help, Version };

// `arguments` without the program's name. The first of the program's own
// options decides. Pure.
CommandLineAction commandLineAction(const QStringList& arguments);

// What --help prints (Spanish, as the program's other texts).
QString commandLineHelp();
// What --version prints: "MVKLink " and the version.
QString commandLineVersion(const QString& version);

} // namespace mvkl
