#pragma once

#include <QString>
#include <QStringList>

namespace mvkl {

// What mvkld's command line asks for.
struct HeadlessRequest {
    enum class Command { Run, Set, Show, Check, Help, Version, Invalid };
    Command command = Command::Run;
    QString name;                // set: the setting's name as typed
    QString value;               // set: the value as typed
    bool valueFromInput = false; // set: the value is "-", to be read from standard input
    QString error;               // Invalid: what is wrong, in Spanish
};

// The arguments after the program's name: none or "run"; "set NAME VALUE";
// "show"; "check"; "--help" or "-h"; "--version". Pure.
HeadlessRequest parseHeadlessArguments(const QStringList& arguments);

// The text of --help.
QString headlessUsage();

} // namespace mvkl
