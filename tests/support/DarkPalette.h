#pragma once

// A dark desktop theme's palette, as the window tests check colours against.

#include <QColor>
#include <QPalette>

namespace mvkl::test {

inline QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    // As some dark themes have it: the buttons' face itself.
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

} // namespace mvkl::test
