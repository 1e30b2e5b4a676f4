#pragma once

#include "control/MessageSink.h"

#include <functional>

namespace mvkl {

// Shows the window before the first dialog of a connect at start-up, so that
// a refusal or a failure is seen over it, as after a click on CONECTAR.
// `messages` must outlive it. User-interface thread only.
class ShownFirst : public MessageSink {
public:
    ShownFirst(MessageSink& messages, std::function<void()> showWindow);
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;

private:
    MessageSink& m_messages;
    std::function<void()> m_showWindow;
};

} // namespace mvkl
