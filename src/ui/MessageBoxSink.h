#pragma once

#include "control/MessageSink.h"

#include <QPointer>
#include <QWidget>

namespace mvkl {

// MessageSink on modal QMessageBoxes captioned with the application name.
// User-interface thread only.
class MessageBoxSink : public MessageSink {
public:
    explicit MessageBoxSink(QWidget* parent = nullptr);
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace mvkl
