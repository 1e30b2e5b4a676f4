#pragma once

class QAction;
class QLineEdit;

namespace mvkl {

// Masks the edit's text and adds a small eye button at its end that shows
// and hides it again. The button takes no keyboard focus. Returns the
// button's checkable action (checked = text shown).
QAction* addRevealToggle(QLineEdit& edit);

} // namespace mvkl
