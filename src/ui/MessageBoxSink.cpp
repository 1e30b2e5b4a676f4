#include "ui/MessageBoxSink.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace mvkl {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    // Over a window that is not on screen (at start-up, or hidden in the
    // tray) the box would sit where that window was or will be: centre it
    // on the screen instead.
    if (parent != nullptr && !parent->isVisible())
        parent = nullptr;
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    // Our texts are never markup, even when they look like it (an answer from the service).
    box.setTextFormat(Qt::PlainText);
    // Modal over the main window only, so that the tray icon stays usable.
    if (parent != nullptr)
        box.setWindowModality(Qt::WindowModal);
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
