#include "ui/QtSpanish.h"

#include "support/QtApp.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// Qt's own buttons and menus come out in Spanish, as the program's texts do.
TEST(QtSpanish, QtsOwnDialogsAndMenusSpeakSpanish) {
    ASSERT_TRUE(installQtSpanish(*QCoreApplication::instance())) << "qt6-translations-l10n is not installed";

    QMessageBox box(QMessageBox::Question, "MVKLink", "?",
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), "Cancelar");
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Sí");
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "No");
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove('&'), "Aceptar");

    // A field's context menu: cut, copy, paste...
    QLineEdit field;
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text().remove('&').section('\t', 0, 0); // without the shortcut
    EXPECT_TRUE(items.contains("Copiar")) << items.join(", ").toStdString();
    EXPECT_TRUE(items.contains("Pegar")) << items.join(", ").toStdString();
}

} // namespace
} // namespace mvkl
