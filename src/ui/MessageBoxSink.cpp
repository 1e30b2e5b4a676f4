#include "ui/MessageBoxSink.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace mvkl {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    // Our texts are never markup, even when they look like it (an answer from the service).
    box.setTextFormat(Qt::PlainText);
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
