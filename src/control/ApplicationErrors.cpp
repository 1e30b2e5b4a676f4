#include "control/ApplicationErrors.h"

#include "control/MessageSink.h"

namespace mvkl {

QString errorDialogText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showApplicationError(MessageSink& messages, const std::exception& error) {
    messages.showError(errorDialogText(QString::fromUtf8(error.what())));
}

bool runGuarded(MessageSink& messages, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        showApplicationError(messages, error);
        return false;
    }
}

} // namespace mvkl
