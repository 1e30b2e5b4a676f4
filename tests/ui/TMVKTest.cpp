#include "ui/TMVK.h"

#include "ui/ReadableColour.h"

#include "ui/ActivityWindow.h"

#include "control/LinkServices.h"
#include "control/SessionAutostart.h"
#include "support/DarkPalette.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtApp.h"
#include "support/UdpSender.h"
#include "support/UiFakes.h"
#include "ui/TrayIcon.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

using test::FakeTrayArea;
using test::kCompleteSettings;
using test::RecordedMessages;
using test::ScriptedLink;

constexpr int kWaitMs = 10'000;

// Also notes whether the window was on screen as each dialog came up.
class WatchedMessages : public RecordedMessages {
public:
    void showMessage(const QString& text) override {
        noteWindow();
        RecordedMessages::showMessage(text);
    }
    void showError(const QString& text) override {
        noteWindow();
        RecordedMessages::showError(text);
    }
    QWidget* window = nullptr;
    QList<bool> windowShown;

private:
    void noteWindow() { windowShown.push_back(window != nullptr && window->isVisible()); }
};

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show;
        return false;
    }
    int shows = 0;
};

class TMVKTest : public ::testing::Test {
protected:
    // The window over a scripted backend; arrange() sets the backend up before the settings load.
    void make(const std::function<void(ScriptedLink&)>& arrange = {}) {
        messages.window = nullptr; // the window before goes once the new one is made
        auto fake = std::make_unique<FakeTrayArea>();
        area = fake.get();
        window = std::make_unique<TMVK>(
            [&](const SettingsSource&, BodyCopySink&, BalloonSink&) -> std::unique_ptr<LinkBackend> {
                auto scripted = std::make_unique<ScriptedLink>();
                if (arrange)
                    arrange(*scripted);
                link = scripted.get();
                return scripted;
            },
            std::move(fake), &messages);
        messages.window = window.get();
    }
    template <typename T> T* child(const char* name) const {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QToolButton* button(const char* name) const { return child<QToolButton>(name); }
    QCheckBox* box(const char* name) const { return child<QCheckBox>(name); }
    // Runs the event loop until CONECTAR's answer has been handled.
    void waitForAnswer() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->checkingKey(); }, kWaitMs));
    }
    void fill() {
        edit("MVKservidor")->setText("logbook.example");
        edit("MVKindicativo")->setText("EA4ABC");
        edit("MVKoperador")->setText("EA4XYZ");
        edit("MVKapi")->setText("key1");
        edit("SFTpuerto")->setText("2333");
    }

    WatchedMessages messages;
    FakeTrayArea* area = nullptr;
    ScriptedLink* link = nullptr;
    std::unique_ptr<TMVK> window;
};

TEST_F(TMVKTest, DesignOfTheWindow) {
    make();
    EXPECT_EQ(window->windowTitle(), "MVKLink 2.1");
    EXPECT_EQ(window->minimumSize(), QSize(392, 372));
    EXPECT_EQ(window->maximumSize(), QSize(392, 372));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->font().pixelSize(), 11);

    struct Place {
        const char* name;
        QRect geometry;
        QString text;
    };
    const Place places[] = {
        {"SpeedButton1", {199, 13, 89, 30}, "CONECTAR"}, {"SpeedButton2", {199, 51, 90, 30}, "DESCONECTAR"},
        {"SpeedButton3", {199, 87, 90, 30}, "AYUDA"},    {"GroupBox1", {8, 8, 185, 313}, "Configuración"},
        {"MVKservidor", {8, 40, 167, 21}, ""},           {"MVKindicativo", {8, 85, 167, 21}, ""},
        {"MVKoperador", {8, 130, 167, 21}, ""},          {"MVKapi", {8, 176, 167, 21}, ""},
        {"MVKprofile", {8, 222, 167, 21}, ""},           {"SFTpuerto", {8, 268, 167, 21}, "2333"},
        {"SFTservidor", {8, 40, 167, 21}, "127.0.0.1"},  {"Memo1", {12, 113, 277, 157}, "Memo1"},
        {"MVKlabel1", {8, 24, -1, 13}, "Servidor:"},     {"MVKlabel2", {8, 69, -1, 13}, "Indicativo Morvek:"},
        {"Label1", {8, 115, -1, 13}, "Operador:"},       {"MVKlabel3", {8, 160, -1, 13}, "Clave API:"},
        {"MVKlabel4", {8, 207, -1, 13}, "Profile ID:"},  {"SFTlabel2", {8, 253, -1, 13}, "Puerto:"},
        {"SFTlabel1", {8, 24, -1, 13}, "Servidor:"},     {"GroupBox2", {199, 188, 185, 133}, "Software"},
        {"ConnectStatus", {8, 349, 376, 17}, ""},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* widget = child<QWidget>(place.name);
        ASSERT_NE(widget, nullptr);
        QRect expected = place.geometry;
        if (expected.width() < 0) // labels take their text's width
            expected.setWidth(widget->width());
        EXPECT_EQ(widget->geometry(), expected);
        QString text;
        if (auto* b = qobject_cast<QToolButton*>(widget))
            text = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            text = g->title();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(widget))
            text = e->text();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(widget))
            text = m->toPlainText();
        EXPECT_EQ(text, place.text);
    }
    // The "Software" group now lies wholly inside the window; the memo stays out of sight.
    EXPECT_TRUE(window->rect().contains(child<QWidget>("GroupBox2")->geometry()));
    EXPECT_FALSE(child<QWidget>("Memo1")->isVisibleTo(window.get()));
    // Green, red and the menu-highlight colour: see ButtonTextsReadInLightAndDarkPalettes.
    EXPECT_EQ(button("SpeedButton1")->palette().color(QPalette::Active, QPalette::ButtonText).toHsl().hslHue(), 120);
    EXPECT_EQ(button("SpeedButton2")->palette().color(QPalette::Active, QPalette::ButtonText).toHsl().hslHue(), 0);
}

// CONECTAR's green, DESCONECTAR's red and AYUDA's menu-highlight colour,
// computed from the palette: kept where they read at 4.5:1 on the buttons'
// face, else the nearest colour of the same hue that does, in light and dark
// palettes and when the palette changes while the window is up.
TEST_F(TMVKTest, ButtonTextsReadInLightAndDarkPalettes) {
    make();
    window->show();
    QPalette white = QApplication::style()->standardPalette();
    white.setColor(QPalette::Button, Qt::white);
    white.setColor(QPalette::Highlight, QColor(0, 0, 128));
    const struct {
        const char* name;
        QPalette palette;
        bool greenKept, redKept, highlightKept;
    } palettes[] = {
        {"white faces", white, true, false, true},
        {"the style's own", QApplication::style()->standardPalette(), false, false, false},
        {"dark", test::darkPalette(), false, false, false},
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.name);
        window->setPalette(p.palette);
        const struct {
            const char* button;
            QColor wanted;
            bool kept;
        } buttons[] = {
            {"SpeedButton1", QColor(0, 128, 0), p.greenKept},
            {"SpeedButton2", QColor(255, 0, 0), p.redKept},
            {"SpeedButton3", p.palette.color(QPalette::Highlight), p.highlightKept},
        };
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.button);
            const QPalette shown = button(b.button)->palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QColor text = shown.color(group, QPalette::ButtonText);
                const QColor face = shown.color(group, QPalette::Button);
                EXPECT_EQ(face, p.palette.color(group, QPalette::Button));
                EXPECT_GE(contrastRatio(text, face), 4.5);
                if (b.kept)
                    EXPECT_EQ(text, b.wanted);
                else if (b.wanted.toHsl().hslSaturation() > 0 && text.toHsl().lightness() > 5 &&
                         text.toHsl().lightness() < 250)
                    EXPECT_NEAR(text.toHsl().hslHueF(), b.wanted.toHsl().hslHueF(), 0.01);
            }
        }
    }
}

TEST_F(TMVKTest, SettingsLoadFillsTheFieldsAndItsFailureIsShown) {
    make([](ScriptedLink& link) {
        link.stored = {{SettingField::Servidor, "logbook.example"},
                       {SettingField::Indicativo, "EA4ABC"},
                       {SettingField::ClaveApi, "secreta"},
                       {SettingField::Server, "192.0.2.7"}};
        link.loadFailsAfterStored = true; // as when "puerto" is not a string
    });
    EXPECT_EQ(link->log, QStringList{"load"});
    EXPECT_EQ(messages.shown, QStringList{"error: Invalid data type for 'puerto'"});
    EXPECT_EQ(edit("MVKservidor")->text(), "logbook.example");
    EXPECT_EQ(edit("SFTservidor")->text(), "192.0.2.7");
    EXPECT_EQ(edit("SFTpuerto")->text(), "2333"); // not reached: keeps its design text
    // Listener threads see the fields through the shared copy.
    EXPECT_EQ(window->fields().text(SettingField::ClaveApi), "secreta");
    EXPECT_EQ(window->fields().text(SettingField::Puerto), "2333");
    EXPECT_EQ(edit("MVKapi")->echoMode(), QLineEdit::Password);
}

TEST_F(TMVKTest, TabGoesThroughEveryFieldThenTheBoxesAndBack) {
    make();
    const auto tabOrder = [&](int steps) {
        QStringList order;
        QWidget* widget = edit("MVKservidor");
        for (int i = 0; i < steps; ++i) {
            order.push_back(widget->objectName());
            do
                widget = widget->nextInFocusChain();
            while (
                !((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window.get()) && widget->isEnabled()));
        }
        return order;
    };
    // "Iniciar con la sesión" can't be used without an entry to write: Tab passes it by.
    EXPECT_EQ(tabOrder(11),
              QStringList({"MVKservidor", "MVKindicativo", "MVKoperador", "MVKapi", "MVKprofile", "SFTpuerto",
                           "SFTservidor", "CheckBox2", "CheckBox3", "MVKservidor", "MVKindicativo"}));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    window->setSessionAutostart(std::make_unique<SessionAutostart>("/usr/bin/mvkl", home.filePath("mvkl.desktop")));
    EXPECT_EQ(tabOrder(11),
              QStringList({"MVKservidor", "MVKindicativo", "MVKoperador", "MVKapi", "MVKprofile", "SFTpuerto",
                           "SFTservidor", "CheckBox1", "CheckBox2", "CheckBox3", "MVKservidor"}));
    for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3"})
        EXPECT_EQ(button(name)->focusPolicy(), Qt::NoFocus) << name;
}

// Each field is named by its own label for screen readers, through Qt's
// accessibility interface; the group it sits in is its description.
TEST_F(TMVKTest, EachFieldIsNamedByItsLabel) {
    make();
    const struct {
        const char* edit;
        const char* name;
        const char* description;
    } fields[] = {
        {"MVKservidor", "Servidor:", "Configuración"},  {"MVKindicativo", "Indicativo Morvek:", "Configuración"},
        {"MVKoperador", "Operador:", "Configuración"},  {"MVKapi", "Clave API:", "Configuración"},
        {"MVKprofile", "Profile ID:", "Configuración"}, {"SFTpuerto", "Puerto:", "Configuración"},
        {"SFTservidor", "Servidor:", "Software"},
    };
    window->show();
    for (const auto& f : fields) {
        SCOPED_TRACE(f.edit);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(edit(f.edit));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->role(), QAccessible::EditableText);
        EXPECT_EQ(field->text(QAccessible::Name), QString::fromUtf8(f.name));
        EXPECT_EQ(field->text(QAccessible::Description), QString::fromUtf8(f.description));
    }
    for (const char* name : {"CheckBox1", "CheckBox2", "CheckBox3"}) {
        QAccessibleInterface* check = QAccessible::queryAccessibleInterface(box(name));
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->text(QAccessible::Name), box(name)->text());
    }
}

TEST_F(TMVKTest, OperatorIsTypedInCapitals) {
    make();
    QTest::keyClicks(edit("MVKoperador"), "ea4xyz/p ");
    QKeyEvent enye(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ñ"));
    QCoreApplication::sendEvent(edit("MVKoperador"), &enye);
    EXPECT_EQ(edit("MVKoperador")->text(), "EA4XYZ/P Ñ");
    EXPECT_EQ(window->fields().text(SettingField::Operador), "EA4XYZ/P Ñ");
}

TEST_F(TMVKTest, FieldsSelectTheirTextOnFocusExceptByMouseAndExceptTheServiceHost) {
    make();
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        bool selected;
    };
    const Case cases[] = {
        {"MVKindicativo", Qt::TabFocusReason, true}, {"MVKindicativo", Qt::BacktabFocusReason, true},
        {"MVKapi", Qt::ShortcutFocusReason, true},   {"SFTservidor", Qt::OtherFocusReason, true},
        {"SFTpuerto", Qt::MouseFocusReason, false},  {"MVKprofile", Qt::ActiveWindowFocusReason, false},
        {"MVKservidor", Qt::TabFocusReason, false},  {"MVKservidor", Qt::OtherFocusReason, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.reason));
        QLineEdit* field = edit(c.name);
        field->setText("texto");
        field->deselect();
        QFocusEvent out(QEvent::FocusOut, c.reason);
        QCoreApplication::sendEvent(field, &out);
        QFocusEvent in(QEvent::FocusIn, c.reason);
        QCoreApplication::sendEvent(field, &in);
        EXPECT_EQ(field->hasSelectedText(), c.selected);
    }
}

TEST_F(TMVKTest, SpeedButtonsFollowTheLastClickAndTheCommandsSwapWhichIsEnabled) {
    make();
    fill();
    QToolButton* conectar = button("SpeedButton1");
    QToolButton* desconectar = button("SpeedButton2");
    EXPECT_FALSE(conectar->isChecked());
    EXPECT_TRUE(desconectar->isChecked());
    EXPECT_FALSE(desconectar->isEnabled());

    // Refused: the click leaves CONECTAR down; a second click on it runs the command again.
    link->answer = "error";
    QTest::mouseClick(conectar, Qt::LeftButton);
    waitForAnswer();
    QTest::mouseClick(conectar, Qt::LeftButton);
    waitForAnswer();
    EXPECT_TRUE(conectar->isChecked());
    EXPECT_FALSE(desconectar->isChecked());
    EXPECT_EQ(messages.shown,
              QStringList({"message: Error al conectar:\r\nerror", "message: Error al conectar:\r\nerror"}));
    QTest::mouseClick(desconectar, Qt::LeftButton); // disabled: takes no click
    EXPECT_FALSE(link->log.contains("stop"));

    link->answer = "ok";
    window->show();
    QTest::mouseClick(conectar, Qt::LeftButton);
    waitForAnswer();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isHiddenToTray());
    EXPECT_TRUE(area->shown);
    EXPECT_FALSE(conectar->isEnabled());
    EXPECT_TRUE(desconectar->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area->balloons.empty(); }, kWaitMs));
    EXPECT_EQ(area->balloons.back().text, "Conexión realizada al Morvek...");
    EXPECT_EQ(link->log.back(), "store");

    window->showFromTray();
    QTest::mouseClick(desconectar, Qt::LeftButton);
    EXPECT_TRUE(desconectar->isChecked());
    EXPECT_FALSE(conectar->isChecked());
    EXPECT_TRUE(conectar->isEnabled());
    EXPECT_FALSE(desconectar->isEnabled());
    EXPECT_EQ(link->log.mid(link->log.size() - 2), QStringList({"stop", "close"}));
}

// The tray icon shows whether records go out: not connected until the key is
// accepted, connected, records waiting while the outbox holds some, and not
// connected again after DESCONECTAR.
TEST_F(TMVKTest, TrayIconLooksFollowTheConnectionAndTheOutbox) {
    make();
    fill();
    EXPECT_EQ(window->tray().look(), TrayLook::NotConnected);
    link->answer = "refused";
    QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton);
    waitForAnswer();
    EXPECT_EQ(window->tray().look(), TrayLook::NotConnected);

    link->answer = "ok";
    QTest::mouseClick(button("SpeedButton1"), Qt::LeftButton);
    waitForAnswer();
    EXPECT_EQ(window->tray().look(), TrayLook::Connected);

    ActivityEntry pending;
    pending.id = 1;
    pending.state = ActivityEntry::State::Retrying;
    link->fakeActivity->setEntries({pending});
    link->fakeActivity->fireChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->tray().look() == TrayLook::Waiting; }, kWaitMs));
    link->fakeActivity->setEntries({});
    link->fakeActivity->fireChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->tray().look() == TrayLook::Connected; }, kWaitMs));

    window->showFromTray();
    link->fakeActivity->setEntries({pending});
    link->fakeActivity->fireChanged();
    QTest::mouseClick(button("SpeedButton2"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(window->tray().look(), TrayLook::NotConnected);
}

TEST_F(TMVKTest, MinimizeHidesToTheTrayAndTheIconBringsItBack) {
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(area->shown); // no icon until the first hide

    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitMs));
    EXPECT_TRUE(area->shown);

    area->activate(TrayArea::Activation::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isHiddenToTray());
    area->activate(TrayArea::Activation::DoubleClick);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isHiddenToTray());

    window->tray().menu().actions().at(0)->trigger(); // "Mostrar"
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isHiddenToTray());
    window->tray().menu().actions().at(0)->trigger(); // shown already: stays shown
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(area->shown); // the icon stays
    EXPECT_TRUE(link->log == QStringList{"load"});
}

TEST_F(TMVKTest, WithoutANotificationAreaTheWindowIsMinimizedNotHidden) {
    make();
    area->available = false;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->hideToTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(TMVKTest, TrayThatAppearsLaterBringsBackAWindowMinimizedForWantOfOne) {
    make();
    area->available = false;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->hideToTray();
    ASSERT_TRUE(window->isMinimized());

    area->available = true; // a panel with a notification area starts
    area->activate(TrayArea::Activation::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    area->activate(TrayArea::Activation::DoubleClick); // and from then on it hides as usual
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TMVKTest, FirstShowCentresTheOuterFrameOnTheDesktop) {
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    if (!QTest::qWaitFor([&] { return window->frameGeometry().size() != window->size(); }, 3000))
        GTEST_SKIP() << "no window manager frames the window";
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const auto centred = [&] {
        const QRect frame = window->frameGeometry();
        return std::abs(frame.center().x() - desktop.center().x()) <= 1 &&
               std::abs(frame.center().y() - desktop.center().y()) <= 1;
    };
    EXPECT_TRUE(QTest::qWaitFor(centred, kWaitMs))
        << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
}

// The icon as the desktop's notification area holds it (an embedded window).
QWidget* trayIconWindow() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (QLatin1String(widget->metaObject()->className()) == QLatin1String("QSystemTrayIconSys") &&
            widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST(TMVKRealTray, DialogOverTheHiddenWindowLeavesTheTrayIconUsable) {
    ScriptedLink* link = nullptr;
    TMVK window(
        [&](const SettingsSource&, BodyCopySink&, BalloonSink&) -> std::unique_ptr<LinkBackend> {
            auto scripted = std::make_unique<ScriptedLink>();
            scripted->storeFails = true;
            link = scripted.get();
            return scripted;
        },
        nullptr, nullptr); // the real notification area and real dialogs
    if (!window.tray().isAvailable())
        GTEST_SKIP() << "no notification area: run under scripts/with-desktop";
    for (const auto& [name, text] : {std::pair{"MVKservidor", "logbook.example"},
                                     {"MVKindicativo", "EA4ABC"},
                                     {"MVKoperador", "EA4XYZ"},
                                     {"MVKapi", "key1"},
                                     {"SFTpuerto", "2333"}})
        window.findChild<QLineEdit*>(QLatin1String(name))->setText(QString::fromUtf8(text));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // CONECTAR hides the window to the tray, then the store fails: a box
    // over the hidden window. A double click on the icon must still show it.
    bool boxOverHiddenWindow = false;
    bool shownByDoubleClick = false;
    bool boxClosed = false;
    // Looks for the box from inside its own event loop.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr)
            return;
        watch.stop();
        boxOverHiddenWindow = !window.isVisible() && box->isVisible();
        (void)QTest::qWaitFor([] { return trayIconWindow() != nullptr; }, kWaitMs);
        if (QWidget* icon = trayIconWindow()) {
            // Through the window system, where a modal box blocks what it covers.
            QTest::mouseDClick(icon->windowHandle(), Qt::LeftButton, {}, icon->rect().center());
            shownByDoubleClick = QTest::qWaitFor([&] { return window.isVisible(); }, 2000);
        }
        box->close();
        boxClosed = true;
    });
    watch.start();
    QTest::mouseClick(window.findChild<QToolButton*>(QLatin1String("SpeedButton1")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxClosed; }, kWaitMs));
    EXPECT_TRUE(boxOverHiddenWindow);
    EXPECT_TRUE(shownByDoubleClick);
    EXPECT_EQ(link->log.back(), "store");
}

TEST_F(TMVKTest, CloseStopsTheListenerStoresNothingAndEndsTheProgram) {
    make();
    QSignalSpy closed(window.get(), &TMVK::closed);
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(link->log, QStringList({"load", "shut down", "close"}));
    EXPECT_EQ(closed.count(), 1);

    // "Cerrar" from the tray closes a hidden window the same way.
    make();
    QSignalSpy closedFromTray(window.get(), &TMVK::closed);
    window->show();
    window->hideToTray();
    window->tray().menu().actions().last()->trigger();
    EXPECT_EQ(link->log, QStringList({"load", "shut down", "close"}));
    EXPECT_EQ(closedFromTray.count(), 1);
}

TEST_F(TMVKTest, CloseWhileTheHelpWindowIsOpenClosesItFirst) {
    make();
    QSignalSpy closed(window.get(), &TMVK::closed);
    auto* help = new QDialog(window.get());
    window->setHelpWindow(help);
    EXPECT_EQ(help->windowModality(), Qt::WindowModal); // the tray stays usable while it is open
    window->show();
    bool helpWasShown = false;
    QTimer::singleShot(0, window.get(), [&] {
        helpWasShown = help->isVisible();
        window->tray().menu().actions().last()->trigger(); // "Cerrar"
    });
    QTest::mouseClick(button("SpeedButton3"), Qt::LeftButton); // returns when the help window has closed
    EXPECT_TRUE(helpWasShown);
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(TMVKTest, StartUpOptionsSitInTheFreeSpaceAndAreOffByDefault) {
    make();
    const struct {
        const char* name;
        QRect geometry;
        QString text;
    } boxes[] = {
        {"CheckBox1", {199, 128, 185, 17}, "Iniciar con la sesión"},
        {"CheckBox2", {199, 152, 185, 17}, "Conectar al iniciar"},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        QCheckBox* checkBox = box(b.name);
        ASSERT_NE(checkBox, nullptr);
        EXPECT_EQ(checkBox->geometry(), b.geometry);
        EXPECT_EQ(checkBox->text(), b.text);
        EXPECT_FALSE(checkBox->isChecked());
        EXPECT_TRUE(window->rect().contains(checkBox->geometry()));
        EXPECT_GE(checkBox->sizeHint().width(), 1);
        EXPECT_LE(checkBox->sizeHint().width(), b.geometry.width()) << "the text does not fit";
        for (QWidget* other : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == checkBox || !other->isVisibleTo(window.get()))
                continue;
            EXPECT_FALSE(other->geometry().intersects(checkBox->geometry())) << other->objectName().toStdString();
        }
    }
    // Without an entry to write, the session box can't be used.
    EXPECT_FALSE(box("CheckBox1")->isEnabled());
    EXPECT_TRUE(box("CheckBox2")->isEnabled());
}

// What each option does is UserOptions'; here, that each box shows its own
// option and a click reaches it.
TEST_F(TMVKTest, OptionBoxesShowTheirOptionsAndAClickGoesToItsOwn) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString entry = home.filePath("autostart/mvkl.desktop");
    make([](ScriptedLink& link) {
        link.connectAtStart = true;
        link.retry = false;
    });
    QCheckBox* session = box("CheckBox1");
    QCheckBox* connectAtStart = box("CheckBox2");
    QCheckBox* retry = box("CheckBox3");
    EXPECT_TRUE(connectAtStart->isChecked());
    EXPECT_FALSE(retry->isChecked());
    window->setSessionAutostart(std::make_unique<SessionAutostart>("/usr/bin/mvkl", entry));
    EXPECT_TRUE(session->isEnabled());
    EXPECT_FALSE(session->isChecked());

    QTest::mouseClick(session, Qt::LeftButton);
    EXPECT_TRUE(session->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
    QTest::mouseClick(connectAtStart, Qt::LeftButton);
    EXPECT_FALSE(connectAtStart->isChecked());
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(retry->isChecked());
    EXPECT_EQ(link->log, QStringList({"load", "store conectaralinicio 0", "retry 1"}));
    EXPECT_TRUE(messages.shown.isEmpty());

    // A failure is shown, and the box goes back to what its option holds.
    link->storeFails = true;
    QTest::mouseClick(connectAtStart, Qt::LeftButton);
    EXPECT_FALSE(connectAtStart->isChecked());
    EXPECT_EQ(messages.shown, QStringList{"error: Failed to set data for 'conectaralinicio'"});
}

// The multicast group and "Enviar duplicados" sit in the "Software" group's
// free space, show what was loaded, and reach their options; the Tab cycle
// stays as it was.
TEST_F(TMVKTest, MulticastGroupAndSendDuplicatesSitInTheSoftwareGroup) {
    make([](ScriptedLink& link) {
        link.multicast = "239.255.0.1";
        link.duplicates = true;
    });
    QWidget* software = child<QWidget>("GroupBox2");
    const struct {
        const char* name;
        QRect geometry;
        QString text;
    } places[] = {
        {"SFTlabel3", {8, 69, -1, 13}, "Grupo multicast:"},
        {"SFTmulticast", {8, 85, 167, 21}, "239.255.0.1"},
        {"CheckBox4", {8, 111, 167, 17}, "Enviar duplicados"},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* widget = child<QWidget>(place.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), software);
        QRect expected = place.geometry;
        if (expected.width() < 0)
            expected.setWidth(widget->width());
        EXPECT_EQ(widget->geometry(), expected);
        EXPECT_TRUE(software->rect().contains(widget->geometry()));
        for (QWidget* other : software->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != widget)
                EXPECT_FALSE(other->geometry().intersects(widget->geometry())) << other->objectName().toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(label->text(), place.text);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            EXPECT_EQ(edit->text(), place.text);
        else if (auto* checkBox = qobject_cast<QCheckBox*>(widget)) {
            EXPECT_EQ(checkBox->text(), place.text);
            EXPECT_TRUE(checkBox->isChecked());
            EXPECT_LE(checkBox->sizeHint().width(), place.geometry.width()) << "the text does not fit";
        }
    }
    EXPECT_EQ(edit("SFTmulticast")->focusPolicy(), Qt::ClickFocus);

    edit("SFTmulticast")->clear();
    QTest::keyClicks(edit("SFTmulticast"), " ff02::1");
    EXPECT_EQ(link->multicast, " ff02::1");
    QTest::mouseClick(box("CheckBox4"), Qt::LeftButton);
    EXPECT_FALSE(box("CheckBox4")->isChecked());
    EXPECT_FALSE(link->duplicates);
    EXPECT_EQ(link->log, QStringList({"load", "duplicados 0"}));
}

TEST_F(TMVKTest, StartShowsTheWindowUnlessConnectAtStartIsOnAndTheSettingsComplete) {
    const struct {
        const char* what;
        bool option;
        bool completeSettings;
    } shownAtOnce[] = {
        {"option off", false, true},
        {"settings incomplete", true, false},
    };
    for (const auto& c : shownAtOnce) {
        SCOPED_TRACE(c.what);
        make([&](ScriptedLink& link) {
            link.connectAtStart = c.option;
            link.stored = kCompleteSettings;
            if (!c.completeSettings)
                link.stored.pop_back(); // no operator
        });
        window->start();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(link->log, QStringList{"load"}); // nothing connects by itself
        EXPECT_FALSE(area->shown);
    }
}

TEST_F(TMVKTest, ConnectAtStartAcceptedGoesStraightToTheTrayWithoutShowingTheWindow) {
    make([](ScriptedLink& link) {
        link.connectAtStart = true;
        link.stored = kCompleteSettings;
    });
    ShowCounter shows;
    window->installEventFilter(&shows);
    window->start();
    EXPECT_FALSE(window->isVisible()); // not while the key check runs either
    waitForAnswer();

    EXPECT_EQ(link->log, QStringList({"load", "start 2333", "open", "conecta logbook.example EA4ABC key1", "store"}));
    EXPECT_EQ(shows.shows, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isHiddenToTray());
    EXPECT_TRUE(area->shown);
    EXPECT_FALSE(button("SpeedButton1")->isEnabled());
    EXPECT_TRUE(button("SpeedButton1")->isChecked());
    EXPECT_TRUE(button("SpeedButton2")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area->balloons.empty(); }, kWaitMs));
    EXPECT_EQ(area->balloons.back().text, "Conexión realizada al Morvek...");
    EXPECT_TRUE(messages.shown.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(shows.shows, 0);

    // The first show from the tray is the window's first show.
    area->activate(TrayArea::Activation::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shows.shows, 1);
}

TEST_F(TMVKTest, ConnectAtStartNotAcceptedShowsTheWindowUnderItsMessage) {
    const struct {
        const char* what;
        std::function<void(ScriptedLink&)> arrange;
        QString shown;
        bool hidden; // in the tray when the dialog comes up
    } cases[] = {
        {"refused", [](ScriptedLink& link) { link.answer = "OK"; }, "message: Error al conectar:\r\nOK", false},
        {"key check failed",
         [](ScriptedLink& link) { link.keyCheckFails = [] { throw std::runtime_error("Socket Error # 10061"); }; },
         "error: Socket Error # 10061.", false},
        {"port taken",
         [](ScriptedLink& link) { link.bindFails = [] { throw std::runtime_error("Could not bind socket."); }; },
         "error: Could not bind socket.", false},
        // Accepted, so the window stays in the tray as after a click.
        {"store failed", [](ScriptedLink& link) { link.storeFails = true; }, "error: Failed to set data for 'servidor'",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make([&](ScriptedLink& link) {
            link.connectAtStart = true;
            link.stored = kCompleteSettings;
            c.arrange(link);
        });
        window->start();
        waitForAnswer();
        EXPECT_EQ(messages.shown, QStringList{c.shown});
        EXPECT_EQ(messages.windowShown, QList<bool>{!c.hidden});
        EXPECT_EQ(window->isVisible(), !c.hidden);
        EXPECT_EQ(window->isHiddenToTray(), c.hidden);
        EXPECT_TRUE(button("SpeedButton1")->isChecked()); // as a click leaves it
        messages.shown.clear();
        messages.windowShown.clear();
    }
}

TEST_F(TMVKTest, ConnectAtStartWaitsForTheNotificationArea) {
    make([](ScriptedLink& link) {
        link.connectAtStart = true;
        link.stored = kCompleteSettings;
    });
    area->available = false;
    window->start();
    QTest::qWait(100);
    EXPECT_EQ(link->log, QStringList{"load"});
    EXPECT_FALSE(window->isVisible());

    area->available = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isHiddenToTray(); }, kWaitMs));
    EXPECT_TRUE(link->log.contains("store"));
    EXPECT_FALSE(window->isVisible());
}

// A UDP port nobody holds at the moment.
quint16 freeUdpPort() {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

// The real machinery behind the window: a logbook on loopback answers the
// key check at once and every upload late.
// With unsent records not kept, as the program always did; with them kept,
// closing abandons the upload and keeps its record (the control layer's
// tests show that).
TEST(TMVKForwarding, ClosingWithoutKeepingWaitsForTheUploadUnderWayAndStoresNothing) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString registryPath = home.filePath("MVKLink.reg");
    test::LoopbackHttpServer logbook;
    logbook.setResponder([](const test::RecordedRequest& request) {
        if (request.target.find("/api/auth/") != std::string::npos)
            return test::ScriptedAnswer{
                .bytes = test::httpAnswer(200, "<auth><status>ok</status></auth>", "Content-Type: text/xml\r\n")};
        return test::ScriptedAnswer{
            .bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true, .delay = 500ms};
    });

    auto fake = std::make_unique<FakeTrayArea>();
    FakeTrayArea* area = fake.get();
    RecordedMessages messages;
    TMVK window(
        [&](const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon) -> std::unique_ptr<LinkBackend> {
            return std::make_unique<LinkServices>(fields, memo, balloon, registryPath);
        },
        std::move(fake), &messages);
    const quint16 port = freeUdpPort();
    auto set = [&](const char* name, const QString& text) { window.findChild<QLineEdit*>(name)->setText(text); };
    set("MVKservidor", QString::fromStdString(logbook.hostPort()));
    set("MVKindicativo", "EA4ABC");
    set("MVKoperador", "EA4XYZ");
    set("MVKapi", "key1");
    set("MVKprofile", "3");
    set("SFTpuerto", QString::number(port));
    set("SFTservidor", "127.0.0.1");
    window.show();
    window.findChild<QCheckBox*>("CheckBox3")->click();
    ASSERT_FALSE(window.retryUnsent());

    QTest::mouseClick(window.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.checkingKey(); }, kWaitMs));
    ASSERT_EQ(messages.shown, QStringList());
    ASSERT_FALSE(window.isVisible());
    QFile registry(registryPath);
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
    const QByteArray stored = registry.readAll();
    registry.close();
    EXPECT_TRUE(stored.contains("EA4ABC"));

    test::UdpSender(boost::asio::ip::make_address("127.0.0.1"), port).send("<call:4>EA1A<band:3>20m<eor>");
    ASSERT_TRUE(logbook.waitForRequests(2, 10s)); // the upload is on its way, its answer late
    set("MVKindicativo", "CAMBIADO");             // changed, and not stored at close
    EXPECT_TRUE(window.close());

    // Both were posted before the listener stopped.
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(area->balloons.empty());
    EXPECT_EQ(area->balloons.back().text, "QSO enviado correctamente...\r\nIndicativo: EA1A\r\nBanda: 20M");
    EXPECT_TRUE(window.findChild<QPlainTextEdit*>("Memo1")->toPlainText().contains("\"station_profile_id\": \"3\""));
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
    EXPECT_EQ(registry.readAll(), stored);
}

} // namespace
} // namespace mvkl

namespace mvkl {
namespace {

// CONECTAR against a logbook that takes the connection and never answers:
// the window, its tray menu and the activity window go on answering while
// the key check waits, CONECTAR and DESCONECTAR take no click, the window
// says what it is doing, and closing does not wait for the logbook.
TEST(TMVKKeyCheck, WindowAnswersWhileTheLogbookIsSilent) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::LoopbackHttpServer logbook;
    logbook.setResponder([](const test::RecordedRequest&) { return test::ScriptedAnswer{.bytes = {}, .never = true}; });

    RecordedMessages messages;
    TMVK window(
        [&](const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon) -> std::unique_ptr<LinkBackend> {
            return std::make_unique<LinkServices>(fields, memo, balloon, home.filePath("MVKLink.reg"),
                                                  home.filePath("outbox.jsonl"));
        },
        std::make_unique<FakeTrayArea>(), &messages);
    auto set = [&](const char* name, const QString& text) { window.findChild<QLineEdit*>(name)->setText(text); };
    set("MVKservidor", QString::fromStdString(logbook.hostPort()));
    set("MVKindicativo", "EA4ABC");
    set("MVKoperador", "EA4XYZ");
    set("MVKapi", "key1");
    set("SFTpuerto", QString::number(freeUdpPort()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* conectar = window.findChild<QToolButton*>("SpeedButton1");
    auto* desconectar = window.findChild<QToolButton*>("SpeedButton2");
    auto* status = window.findChild<QLabel*>("ConnectStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().isEmpty());
    QTest::mouseClick(conectar, Qt::LeftButton);
    ASSERT_TRUE(logbook.waitForRequests(1, 10s));

    // The event loop runs on: a timer ticks as often as it should.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QTest::qWait(500);
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(window.checkingKey());
    EXPECT_EQ(status->text(), "Comprobando la clave API con el servidor…");
    EXPECT_FALSE(conectar->isEnabled());
    EXPECT_FALSE(desconectar->isEnabled());
    EXPECT_TRUE(window.findChild<QLineEdit*>("MVKapi")->isReadOnly());
    QTest::mouseClick(conectar, Qt::LeftButton); // takes no click
    QTest::qWait(100);
    EXPECT_EQ(logbook.requests().size(), 1u);

    // The tray menu's "Actividad" opens the activity window meanwhile.
    window.tray().menu().actions().at(1)->trigger();
    ASSERT_NE(window.activityWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.activityWindow()));

    // Closing ends the wait for the logbook; nothing is shown.
    QElapsedTimer closing;
    closing.start();
    EXPECT_TRUE(window.close());
    EXPECT_LT(closing.elapsed(), 5000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_FALSE(window.checkingKey());
}

} // namespace
} // namespace mvkl
