#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace mvkl {

class MessageSink;

// The text the error dialog shows for a failure's message: a "." is added
// when the last character's code lies above that of ".". Pure.
QString errorDialogText(const QString& message);

// The application's one error handler: shows what the exception says (its
// UTF-8 what()) in the error dialog. The program then runs on.
void showApplicationError(MessageSink& messages, const std::exception& error);

// Runs a window handler; an exception that leaves it goes to the error
// handler. Returns false when that happened. User-interface thread.
bool runGuarded(MessageSink& messages, const std::function<void()>& handler);

} // namespace mvkl
