#include "ui/ShownFirst.h"

namespace mvkl {

ShownFirst::ShownFirst(MessageSink& messages, std::function<void()> showWindow)
    : m_messages(messages), m_showWindow(std::move(showWindow)) {}

void ShownFirst::showMessage(const QString& text) {
    m_showWindow();
    m_messages.showMessage(text);
}

void ShownFirst::showError(const QString& text) {
    m_showWindow();
    m_messages.showError(text);
}

} // namespace mvkl
