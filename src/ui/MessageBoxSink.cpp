#include "ui/MessageBoxSink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QScreen>

namespace mvkl {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    // Our texts are never markup, even when they look like it (an answer from the service).
    box.setTextFormat(Qt::PlainText);
    // Modal over the main window only, even while that window is hidden in
    // the tray: an application-modal box would block the tray icon too.
    if (parent != nullptr)
        box.setWindowModality(Qt::WindowModal);
    // Over a window that is not on screen (at start-up, or hidden in the
    // tray) the box would sit where that window was or will be: centre it
    // on the screen instead.
    if (parent != nullptr && !parent->isVisible()) {
        if (QScreen* screen = parent->screen()) {
            box.adjustSize();
            box.move(screen->availableGeometry().center() - box.rect().center());
        }
    }
    box.exec();
}

} // namespace

MessageBoxSink::MessageBoxSink(QWidget* parent) : m_parent(parent) {}

void MessageBoxSink::showMessage(const QString& text) {
    showBox(m_parent, QMessageBox::NoIcon, text);
}

void MessageBoxSink::showError(const QString& text) {
    showBox(m_parent, QMessageBox::Critical, text);
}

} // namespace mvkl
