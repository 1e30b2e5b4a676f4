#include "ui/RadioDialog.h"

#include "support/ControlFakes.h"
#include "support/QtApp.h"
#include "support/Rigctld.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

template <class T> T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The dialog shows the values set, hands them back trimmed on Aceptar and
// keeps them on Cancelar; off, there is nothing to type or try.
TEST(RadioDialog, ShowsAndSetsTheThreeValues) {
    test::ScriptedLink link;
    link.radio = {"flrig", "192.168.1.5:12345", "IC-705"};
    {
        RadioDialog dialog(link);
        EXPECT_EQ(child<QComboBox>(dialog, "RadioKind")->currentText(), "flrig");
        EXPECT_EQ(child<QLineEdit>(dialog, "RadioAddress")->text(), "192.168.1.5:12345");
        EXPECT_EQ(child<QLineEdit>(dialog, "RadioName")->text(), "IC-705");
        EXPECT_EQ(child<QLineEdit>(dialog, "RadioAddress")->accessibleName(), "Dirección (host:puerto)");
        child<QComboBox>(dialog, "RadioKind")->setCurrentIndex(1);
        EXPECT_EQ(child<QLineEdit>(dialog, "RadioAddress")->placeholderText(), "127.0.0.1:4532");
        child<QLineEdit>(dialog, "RadioAddress")->setText(" 127.0.0.1:4533 ");
        child<QLineEdit>(dialog, "RadioName")->setText(" Estación 1 ");
        dialog.reject();
    }
    EXPECT_EQ(link.radio, (RadioSetup{"flrig", "192.168.1.5:12345", "IC-705"}));
    {
        RadioDialog dialog(link);
        child<QComboBox>(dialog, "RadioKind")->setCurrentIndex(1);
        child<QLineEdit>(dialog, "RadioAddress")->setText(" 127.0.0.1:4533 ");
        child<QLineEdit>(dialog, "RadioName")->setText(" Estación 1 ");
        dialog.accept();
    }
    EXPECT_EQ(link.radio, (RadioSetup{"rigctld", "127.0.0.1:4533", "Estación 1"}));
    {
        RadioDialog dialog(link);
        child<QComboBox>(dialog, "RadioKind")->setCurrentIndex(0);
        EXPECT_FALSE(child<QLineEdit>(dialog, "RadioAddress")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(dialog, "RadioProbe")->isEnabled());
        EXPECT_TRUE(child<QLabel>(dialog, "RadioLastStatus")->text().contains("conectado"));
        dialog.accept();
    }
    EXPECT_EQ(link.radio.kind, "");
}

// "Probar" reads the real rig without holding the window, and says what it
// read, or why it could not. Screenshot: build/tests/mvkl-radio.png.
TEST(RadioDialog, ProbarReadsTheRigOnce) {
    MVKL_SKIP_WITHOUT_RIGCTLD();
    test::Rigctld rig;
    ASSERT_TRUE(rig.running());
    ASSERT_NE(rig.send({"F 14074000", "M USB 0"}).find("RPRT 0"), std::string::npos);
    test::ScriptedLink link;
    link.radio = {"rigctld", QStringLiteral("127.0.0.1:%1").arg(rig.port()), ""};
    RadioDialog dialog(link);
    dialog.show();
    auto* probe = child<QPushButton>(dialog, "RadioProbe");
    QTest::mouseClick(probe, Qt::LeftButton);
    EXPECT_FALSE(probe->isEnabled()); // while it reads
    const auto answered = [&] { return dialog.probeResult().startsWith("La radio "); };
    for (int i = 0; i < 500 && !answered(); ++i)
        QTest::qWait(10);
    EXPECT_TRUE(dialog.probeResult().startsWith("La radio responde: 14,074 MHz USB"))
        << dialog.probeResult().toStdString();
    EXPECT_TRUE(probe->isEnabled());
    EXPECT_TRUE(dialog.grab().save(QDir::current().filePath("mvkl-radio.png")));

    rig.stop();
    QTest::mouseClick(probe, Qt::LeftButton);
    for (int i = 0; i < 800 && !answered(); ++i)
        QTest::qWait(10);
    EXPECT_TRUE(dialog.probeResult().startsWith("La radio no responde: ")) << dialog.probeResult().toStdString();
}

} // namespace
} // namespace mvkl
