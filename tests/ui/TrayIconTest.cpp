#include "ui/TrayIcon.h"

#include "ui/TrayLookIcon.h"

#include "support/QtApp.h"
#include "support/UiFakes.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace mvkl {
namespace {

using test::FakeTrayArea;

class TrayIconTest : public ::testing::Test {
protected:
    TrayIconTest() {
        auto fake = std::make_unique<FakeTrayArea>();
        area = fake.get();
        // Balloons must reach the notification area on the user-interface thread.
        tray = std::make_unique<TrayIcon>(std::move(fake));
    }
    bool waitForBalloons(std::size_t n) {
        return QTest::qWaitFor([&] { return area->balloons.size() >= n; }, 10'000);
    }

    FakeTrayArea* area = nullptr;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(TrayIconTest, BalloonsFromListenerThreadsEachShowTheirOwnText) {
    const int perThread = 50;
    auto send = [this](const char* prefix) {
        for (int i = 0; i < perThread; ++i)
            tray->showBalloon(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
    };
    tray->show();
    // Both threads finish before this thread handles a single event: the calls never wait on it.
    std::thread a(send, "A"), b(send, "B");
    a.join();
    b.join();
    ASSERT_TRUE(waitForBalloons(2 * perThread));

    int nextA = 0, nextB = 0;
    for (const auto& balloon : area->balloons) {
        EXPECT_EQ(balloon.title, "MVKLink");
        EXPECT_EQ(balloon.timeoutMs, 5000);
        if (balloon.text.startsWith('A'))
            EXPECT_EQ(balloon.text, QStringLiteral("A%1").arg(nextA++));
        else
            EXPECT_EQ(balloon.text, QStringLiteral("B%1").arg(nextB++));
    }
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
    EXPECT_EQ(area->callsOffUiThread, 0);
}

TEST_F(TrayIconTest, NothingIsSeenBeforeTheIconIsShownAndLongTextsAreCut) {
    tray->showBalloon(QStringLiteral("antes"));
    QCoreApplication::sendPostedEvents(); // the posted call runs, and must show nothing
    EXPECT_TRUE(area->balloons.empty());

    tray->show();
    const QString line = QStringLiteral("QSO enviado correctamente...\r\nIndicativo: ");
    const QString text = line + QString(300 - line.size(), QLatin1Char('x'));
    tray->showBalloon(text);
    ASSERT_TRUE(waitForBalloons(1));
    EXPECT_EQ(area->balloons.front().text, text.left(255));
    EXPECT_EQ(balloonText(QStringLiteral("corto")), "corto");
}

TEST_F(TrayIconTest, RightButtonOpensTheMenuAndALeftClickClosesIt) {
    QSignalSpy shown(tray.get(), &TrayIcon::showRequested);
    QSignalSpy closed(tray.get(), &TrayIcon::closeRequested);
    QSignalSpy doubled(tray.get(), &TrayIcon::doubleClicked);
    QSignalSpy activity(tray.get(), &TrayIcon::activityRequested);
    QSignalSpy radio(tray.get(), &TrayIcon::radioRequested);

    QMenu& menu = tray->menu();
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions().at(0)->text(), "Mostrar");
    EXPECT_EQ(menu.actions().at(1)->text(), "Actividad");
    EXPECT_EQ(menu.actions().at(2)->text(), "Radio…");
    EXPECT_EQ(menu.actions().at(3)->text(), "Cerrar");

    area->activate(TrayArea::Activation::Context);
    EXPECT_TRUE(menu.isVisible());
    area->activate(TrayArea::Activation::Trigger);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(shown.count() + closed.count() + activity.count(), 0); // closing the menu runs no item

    area->activate(TrayArea::Activation::Trigger); // no menu open: nothing happens
    area->activate(TrayArea::Activation::DoubleClick);
    EXPECT_EQ(doubled.count(), 1);

    for (QAction* action : menu.actions())
        action->trigger();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(activity.count(), 1);
    EXPECT_EQ(radio.count(), 1);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(TrayIconTest, TooltipAddsTheOutboxCountAndTheRadioOnLinesOfTheirOwn) {
    const struct {
        std::size_t pending;
        const char* radio;
        const char* tip;
    } cases[] = {
        {3, "", "MVKlink\nPendientes: 3"},
        {1, "", "MVKlink\nPendientes: 1"},
        {0, "", "MVKlink"},
        {0, "14,074 MHz USB", "MVKlink\n14,074 MHz USB"},
        {2, "7,0745 MHz LSB", "MVKlink\nPendientes: 2\n7,0745 MHz LSB"},
        {2, "", "MVKlink\nPendientes: 2"},
    };
    for (const auto& c : cases) {
        tray->setOutboxSize(c.pending);
        tray->setRadioLine(QString::fromUtf8(c.radio));
        EXPECT_EQ(area->toolTip, c.tip) << c.pending << " " << c.radio;
    }
}

// Each look is the program icon with a badge of its own in the lower right
// corner; the rest of the icon stays as it was.
TEST(TrayLookIcon, EachLookBadgesTheProgramIcon) {
    QPixmap blue(64, 64);
    blue.fill(QColor(0, 0, 255));
    const QIcon program(blue);
    const TrayLook looks[] = {TrayLook::NotConnected, TrayLook::Connected, TrayLook::Waiting};
    std::vector<QImage> drawn;
    for (TrayLook look : looks) {
        SCOPED_TRACE(static_cast<int>(look));
        for (int size : {22, 64}) {
            const QImage image = trayLookIcon(program, look).pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 0, 255)) << "the icon itself is left alone";
            // Inside the disc, above its white mark.
            const double r = size * 0.28;
            const QColor fill = image.pixelColor(int(size - r), int(size - r - 0.6 * r));
            EXPECT_NEAR(fill.red(), trayLookColour(look).red(), 8) << size;
            EXPECT_NEAR(fill.green(), trayLookColour(look).green(), 8) << size;
            EXPECT_NEAR(fill.blue(), trayLookColour(look).blue(), 8) << size;
            if (size == 64)
                drawn.push_back(image);
        }
    }
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_NE(drawn[1], drawn[2]);
    EXPECT_NE(drawn[0], drawn[2]);
    // Their marks differ too, not just their colours: compare them in grey.
    const auto grey = [](const QImage& image) { return image.convertToFormat(QImage::Format_Grayscale8); };
    EXPECT_NE(grey(drawn[0]), grey(drawn[1]));
    EXPECT_NE(grey(drawn[1]), grey(drawn[2]));
}

TEST_F(TrayIconTest, LookChangesTheIconButNotTheTooltip) {
    EXPECT_EQ(tray->look(), TrayLook::NotConnected);
    ASSERT_FALSE(area->icon.isNull());
    const qint64 notConnected = area->icon.cacheKey();
    tray->setOutboxSize(2);
    tray->setLook(TrayLook::Waiting);
    EXPECT_NE(area->icon.cacheKey(), notConnected);
    EXPECT_EQ(area->toolTip, "MVKlink\nPendientes: 2");
}

} // namespace
} // namespace mvkl
