#include "ui/FieldEdit.h"

#include <QFocusEvent>

namespace mvkl {

FieldEdit::FieldEdit(bool selectOnFocus, QWidget* parent) : QLineEdit(parent), m_selectOnFocus(selectOnFocus) {}

void FieldEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    switch (event->reason()) {
    // A click places the cursor; coming back to the window or from a menu
    // finds the field as it was left.
    case Qt::MouseFocusReason:
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        return;
    default:
        break;
    }
    if (m_selectOnFocus)
        selectAll();
    else
        deselect(); // QLineEdit itself selects on Tab
}

} // namespace mvkl
