#pragma once

#include <QLineEdit>

namespace mvkl {

// A settings field. Selects its whole text when it gets the focus by the
// keyboard or from the program, not by a mouse click; with selectOnFocus
// off it never selects on focus. User-interface thread.
class FieldEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit FieldEdit(bool selectOnFocus, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    bool m_selectOnFocus;
};

} // namespace mvkl
