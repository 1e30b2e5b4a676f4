#pragma once

#include <QString>

namespace mvkl {

// Where the program's dialogs go. Each call returns once the user has closed
// the dialog. User-interface thread only.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The plain message dialog: the text and an OK button.
    virtual void showMessage(const QString& text) = 0;
    // The error dialog for a failure's message: error icon and an OK button.
    virtual void showError(const QString& text) = 0;
};

} // namespace mvkl
