#include "ui/ActivityWindow.h"

#include "control/WindowFit.h"

#include "support/DarkPalette.h"
#include "support/QtApp.h"
#include "support/UiFakes.h"
#include "ui/ActivityWatch.h"
#include "ui/RadioDialog.h"
#include "ui/ReadableColour.h"
#include "ui/TMVK.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>

namespace mvkl {
namespace {

using test::FakeActivity;
using test::FakeTrayArea;
using test::RecordedMessages;
using test::ScriptedLink;
using Kind = ActivityEntry::Kind;
using State = ActivityEntry::State;
using Ids = std::vector<std::uint64_t>;

constexpr int kWaitMs = 10'000;

const QDateTime kReceived(QDate(2026, 12, 13), QTime(3, 14, 15), Qt::UTC);

ActivityEntry record(std::uint64_t id, State state, const QString& call, const QString& reason = {}) {
    ActivityEntry entry;
    entry.id = id;
    entry.received = kReceived.addSecs(static_cast<qint64>(id));
    entry.sender = QStringLiteral("127.0.0.1:52%1").arg(id, 3, 10, QLatin1Char('0'));
    entry.call = call;
    entry.band = QStringLiteral("20m");
    entry.state = state;
    entry.reason = reason;
    return entry;
}

ActivityEntry keyCheck(std::uint64_t id, State state, const QString& reason = {}) {
    ActivityEntry entry;
    entry.id = id;
    entry.kind = Kind::KeyCheck;
    entry.received = kReceived.addSecs(static_cast<qint64>(id));
    entry.call = QStringLiteral("EA4ABC");
    entry.state = state;
    entry.reason = reason;
    return entry;
}

const QString kRefused = QStringLiteral("HTTP 401: station id does not belong to the API key owner.");

// Newest first: one entry of each kind the window shows.
std::vector<ActivityEntry> sampleEntries() {
    ActivityEntry retrying = record(5, State::Retrying, "EA1AAA", "sin conexión: conexión rechazada");
    retrying.nextTry = QDateTime::currentDateTimeUtc().addMSecs(12'500);
    return {
        record(6, State::Pending, "F4BBB"),
        retrying,
        record(4, State::Rejected, "DL2CCC", kRefused),
        record(3, State::Sent, "G3DDD"),
        keyCheck(2, State::Refused, "tiempo agotado: sin respuesta en 30 s"),
        keyCheck(1, State::Accepted),
    };
}

class ActivityWindowTest : public ::testing::Test {
protected:
    void open(std::vector<ActivityEntry> entries, const QString& stateFile = {}) {
        source.setEntries(std::move(entries));
        window = std::make_unique<ActivityWindow>(&source, &messages, stateFile);
        window->setConfirmer([this](QWidget* parent, const QString& question) {
            EXPECT_EQ(parent, window.get());
            questions.push_back(question);
            return confirm;
        });
        window->show();
    }
    QTableWidget* table() const { return window->findChild<QTableWidget*>("ActivityTable"); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = table()->item(row, column);
        return item != nullptr ? item->text() : QStringLiteral("<none>");
    }
    void select(std::initializer_list<int> rows) {
        table()->clearSelection();
        for (int row : rows)
            table()->selectionModel()->select(table()->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    FakeActivity source;
    RecordedMessages messages;
    QStringList questions; // asked before a discard
    bool confirm = true;   // the answer to them
    std::unique_ptr<ActivityWindow> window;
};

TEST_F(ActivityWindowTest, RowsShowTimeSenderCallBandStateAndReasonNewestFirst) {
    open(sampleEntries());
    EXPECT_EQ(window->windowTitle(), "Actividad");
    EXPECT_FALSE(window->isModal());
    ASSERT_EQ(table()->rowCount(), 6);
    QStringList headers;
    for (int column = 0; column < table()->columnCount(); ++column)
        headers << table()->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, QStringList({"Hora", "Remitente", "Indicativo", "Banda", "Estado", "Motivo"}));

    const struct {
        const char* sender;
        const char* call;
        const char* band;
        const char* state;
        QString reason;
    } rows[] = {
        {"127.0.0.1", "F4BBB", "20m", "Pendiente", ""},
        {"127.0.0.1", "EA1AAA", "20m", "Reintento en 12 s", "sin conexión: conexión rechazada"},
        {"127.0.0.1", "DL2CCC", "20m", "Rechazado", kRefused},
        {"127.0.0.1", "G3DDD", "20m", "Enviado", ""},
        {"Clave API", "EA4ABC", "", "Rechazada", "tiempo agotado: sin respuesta en 30 s"},
        {"Clave API", "EA4ABC", "", "Aceptada", ""},
    };
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        // Received in UTC, shown in local time.
        const QDateTime local = kReceived.addSecs(6 - row).toLocalTime();
        EXPECT_EQ(cell(row, 0), local.toString("yyyy-MM-dd HH:mm:ss"));
        EXPECT_EQ(cell(row, 1), QString::fromUtf8(rows[row].sender));
        EXPECT_EQ(cell(row, 2), rows[row].call);
        EXPECT_EQ(cell(row, 3), rows[row].band);
        EXPECT_EQ(cell(row, 4), rows[row].state);
        EXPECT_EQ(cell(row, 5), rows[row].reason);
    }
    // The logger's port changes from message to message: it is in the tooltip.
    EXPECT_EQ(table()->item(0, 1)->toolTip(), "127.0.0.1:52006");
}

// The source caps the list; the window lists all it gives, more than the
// cap when the outbox holds more, in order, and says what was left out.
TEST_F(ActivityWindowTest, ListsEveryRowGivenAndSaysWhenOlderOnesWereLeftOut) {
    std::vector<ActivityEntry> many;
    for (std::uint64_t id = 1200; id > 0; --id)
        many.push_back(record(id, State::Pending, "EA4ABC"));
    source.leftOut = 30;
    open(many);
    ASSERT_EQ(table()->rowCount(), 1200);
    EXPECT_EQ(cell(0, 0), kReceived.addSecs(1200).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(cell(1199, 0), kReceived.addSecs(1).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    const QLabel* leftOut = window->findChild<QLabel*>("LeftOut");
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->isVisible());
    EXPECT_EQ(leftOut->text(), ActivityWindow::leftOutText(30));
    EXPECT_TRUE(leftOut->text().contains("30")) << leftOut->text().toStdString();

    source.leftOut = 0;
    window->reload();
    EXPECT_FALSE(leftOut->isVisible());
}

TEST_F(ActivityWindowTest, RetryCountsDownWhileTheWindowIsOpen) {
    ActivityEntry retrying = record(1, State::Retrying, "EA1AAA");
    retrying.nextTry = QDateTime::currentDateTimeUtc().addSecs(3);
    open({retrying});
    const QString first = cell(0, 4);
    EXPECT_TRUE(first == "Reintento en 3 s" || first == "Reintento en 2 s") << first.toStdString();
    // The source says nothing: the window's own clock moves the count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(0, 4) != first; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(0, 4) == "Reintento en 0 s"; }, kWaitMs));
    EXPECT_EQ(source.reads, 1);
}

TEST_F(ActivityWindowTest, RetryAndDiscardPassTheSelectedOutboxRecords) {
    open(sampleEntries());
    QPushButton* retry = button("RetryNow");
    QPushButton* discard = button("Discard");
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(retry->text(), "Reintentar ahora");
    EXPECT_EQ(discard->text(), "Descartar");
    EXPECT_FALSE(retry->isEnabled()); // nothing selected

    const struct {
        const char* name;
        std::initializer_list<int> rows;
        Ids passed; // empty: the buttons stay disabled
    } cases[] = {
        {"one pending", {0}, {6}},
        {"picked out of order", {2, 0, 1}, {6, 5, 4}},
        {"sent records and key checks are left out", {0, 3, 4, 2}, {6, 4}},
        {"nothing the outbox holds", {3, 4, 5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.retried.clear();
        source.discarded.clear();
        questions.clear();
        select(c.rows);
        EXPECT_EQ(retry->isEnabled(), !c.passed.empty());
        EXPECT_EQ(discard->isEnabled(), !c.passed.empty());
        QTest::mouseClick(retry, Qt::LeftButton);
        QTest::mouseClick(discard, Qt::LeftButton);
        if (c.passed.empty()) {
            EXPECT_TRUE(source.retried.empty());
            EXPECT_TRUE(source.discarded.empty());
        } else {
            EXPECT_EQ(source.retried, std::vector<Ids>{c.passed});
            EXPECT_EQ(source.discarded, std::vector<Ids>{c.passed});
            EXPECT_EQ(questions, QStringList{ActivityWindow::discardQuestion(c.passed.size())});
        }
    }

    // Answered no: nothing is discarded.
    confirm = false;
    source.discarded.clear();
    select({0, 1});
    QTest::mouseClick(discard, Qt::LeftButton);
    EXPECT_EQ(questions.back(), "¿Descartar 2 QSO? No se enviarán al Morvek ni quedarán entre los pendientes.");
    EXPECT_TRUE(source.discarded.empty());
}

TEST_F(ActivityWindowTest, SelectionSurvivesAReloadThatAddsRows) {
    open(sampleEntries());
    select({1, 2}); // ids 5 and 4
    std::vector<ActivityEntry> newer = sampleEntries();
    newer.insert(newer.begin(), record(7, State::Pending, "EA7EEE"));
    source.setEntries(newer);
    window->reload();
    ASSERT_EQ(table()->rowCount(), 7);
    QTest::mouseClick(button("RetryNow"), Qt::LeftButton);
    EXPECT_EQ(source.retried, std::vector<Ids>{Ids({5, 4})});
}

TEST_F(ActivityWindowTest, SaveAdifWritesTheChosenRecordsAsUtf8) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    source.adifText = QStringLiteral("<CALL:5>F4BBB <NAME:4>Íñigo <EOR>\n");
    open(sampleEntries());
    QPushButton* save = button("SaveAdif");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Guardar ADIF…");

    QString answer;
    int asked = 0;
    window->setSavePathAsker([&](QWidget* parent) {
        EXPECT_EQ(parent, window.get());
        ++asked;
        return answer;
    });
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };

    // Nothing selected: all of them, and the window says how many it wrote.
    answer = dir.filePath("todos.adi");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(contents(answer), source.adifText.toUtf8());
    EXPECT_EQ(messages.shown, QStringList{"message: Se ha guardado 1 QSO en " + answer + "."});
    // A selection: just those; the source keeps what is pending or rejected among them.
    messages.shown.clear();
    source.adifText = QStringLiteral("QSO no enviados de MVKLink\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n"
                                     "<CALL:5>F4BBB <COMMENT:5><eor> <EOR>\r\n<CALL:6>DL2CCC <EOR>\r\n");
    select({2, 0, 3});
    answer = dir.filePath("elegidos.adi");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(contents(answer), source.adifText.toUtf8());
    EXPECT_EQ(messages.shown, QStringList{"message: Se han guardado 2 QSO en " + answer + "."});
    // Cancelled: nothing is asked of the source, nothing written.
    messages.shown.clear();
    answer.clear();
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(source.adifAskedFor, (std::vector<Ids>{{}, {6, 4, 3}}));
    EXPECT_TRUE(messages.shown.isEmpty());

    // A place that can't be written: the failure is shown, with the path.
    answer = dir.filePath("no-such-folder/x.adi");
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown.front().startsWith("error: No se ha podido guardar el fichero " + answer + ":\r\n"))
        << messages.shown.front().toStdString();
    EXPECT_FALSE(QFile::exists(answer));
}

TEST_F(ActivityWindowTest, SaveAdifRefusesAFileWithoutAQso) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int asked = 0;
    const QString path = dir.filePath("nada.adi");
    const QString nothing =
        "message: No hay QSO pendientes ni rechazados que guardar: no se ha escrito ningún fichero.";

    // Only records sent and key checks among those chosen: not even asked where.
    open(sampleEntries());
    window->setSavePathAsker([&](QWidget*) {
        ++asked;
        return path;
    });
    select({3, 4, 5});
    QTest::mouseClick(button("SaveAdif"), Qt::LeftButton);
    EXPECT_EQ(messages.shown, QStringList{nothing});
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(source.adifAskedFor.empty());

    // Nothing in the outbox at all, nothing chosen.
    messages.shown.clear();
    source.setEntries({record(2, State::Sent, "G3DDD"), keyCheck(1, State::Accepted)});
    window->reload();
    table()->clearSelection();
    QTest::mouseClick(button("SaveAdif"), Qt::LeftButton);
    EXPECT_EQ(messages.shown, QStringList{nothing});
    EXPECT_EQ(asked, 0);

    // Pending when the window read the list, sent by the time of saving.
    messages.shown.clear();
    source.setEntries(sampleEntries());
    window->reload();
    source.adifText = QStringLiteral("QSO no enviados de MVKLink\r\n<ADIF_VER:5>3.1.4\r\n<EOH>\r\n");
    QTest::mouseClick(button("SaveAdif"), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(messages.shown, QStringList{nothing});
    EXPECT_FALSE(QFile::exists(path));
}

// A click on a column's header sorts by it; the actions still go to the
// records picked, wherever the sorting put them.
TEST_F(ActivityWindowTest, ColumnsSortOnClickAndActionsFollowTheRecords) {
    open(sampleEntries());
    const auto clickHeader = [&](int column) {
        QHeaderView* header = table()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    const auto column = [&](int c) {
        QStringList texts;
        for (int row = 0; row < table()->rowCount(); ++row)
            texts << cell(row, c);
        return texts;
    };
    EXPECT_EQ(column(2), QStringList({"F4BBB", "EA1AAA", "DL2CCC", "G3DDD", "EA4ABC", "EA4ABC"}));

    clickHeader(2); // Indicativo
    EXPECT_EQ(column(2), QStringList({"DL2CCC", "EA1AAA", "EA4ABC", "EA4ABC", "F4BBB", "G3DDD"}));
    clickHeader(2); // and the other way round
    EXPECT_EQ(column(2), QStringList({"G3DDD", "F4BBB", "EA4ABC", "EA4ABC", "EA1AAA", "DL2CCC"}));

    // F4BBB (6) and DL2CCC (4), now first and last; a reload keeps both the
    // order and the selection.
    select({1, 5});
    source.setEntries(sampleEntries());
    window->reload();
    EXPECT_EQ(column(2).front(), "G3DDD");
    QTest::mouseClick(button("RetryNow"), Qt::LeftButton);
    EXPECT_EQ(source.retried, std::vector<Ids>{Ids({6, 4})});

    clickHeader(0); // Hora: oldest first, then newest first again
    EXPECT_EQ(column(2).front(), "EA4ABC");
    clickHeader(0);
    EXPECT_EQ(column(2).front(), "F4BBB");
}

// What failed shows its state with a warning icon and in a red that reads at
// 4.5:1 or better on the list's background, in a light and in a dark palette.
TEST_F(ActivityWindowTest, FailedRowsStandOutReadablyInLightAndDarkPalettes) {
    std::vector<ActivityEntry> entries = sampleEntries();
    entries.insert(entries.begin(), {record(9, State::Unreadable, "", "no es ADIF"),
                                     record(8, State::Duplicate, "EA1AAA", "ya recibido"),
                                     record(7, State::Discarded, "EA2BBB", "descartado")});
    open(entries);
    const struct {
        const char* name;
        QPalette palette;
    } palettes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", test::darkPalette()}};
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.name);
        window->setPalette(p.palette);
        const QColor background = table()->palette().color(QPalette::Base);
        ASSERT_EQ(background, p.palette.color(QPalette::Base));
        for (int row = 0; row < table()->rowCount(); ++row) {
            const QString state = cell(row, 4);
            SCOPED_TRACE(state.toStdString());
            const bool failed = !(state == "Pendiente" || state == "Enviado" || state == "Aceptada");
            QTableWidgetItem* item = table()->item(row, 4);
            EXPECT_EQ(!item->icon().isNull(), failed);
            const QVariant foreground = item->data(Qt::ForegroundRole);
            EXPECT_EQ(foreground.isValid(), failed);
            if (failed) {
                const QColor colour = foreground.value<QColor>();
                EXPECT_GE(contrastRatio(colour, background), 4.5);
                EXPECT_GT(colour.red(), colour.green() + 40) << "still a red";
            }
        }
    }
    EXPECT_EQ(table()->rowCount(), 9);
}

TEST_F(ActivityWindowTest, EscapeClosesTheWindow) {
    open(sampleEntries());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(table(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// It opens within the screen whatever its scaling, and at the size the
// user left it at, as far as the screen allows.
TEST_F(ActivityWindowTest, OpensWithinTheScreenAtTheSizeLeft) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath("MVKLink.ini");
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    open(sampleEntries(), state);
    EXPECT_EQ(window->size(), fittedWindowSize(QSize(1060, 400), available));

    window->resize(700, 300);
    window->close();
    open(sampleEntries(), state);
    EXPECT_EQ(window->size(), QSize(700, 300));

    window->resize(available.width() + 500, available.height() + 500); // a larger screen, before
    window->close();
    open(sampleEntries(), state);
    EXPECT_LE(window->width(), available.width() * 9 / 10);
    EXPECT_LE(window->height(), available.height() * 9 / 10);
}

TEST(ActivityWatch, ABurstOfChangesOnAnotherThreadIsOneDeliveryOnThisOne) {
    FakeActivity source;
    int delivered = 0;
    bool onUiThread = true;
    {
        ActivityWatch watch(source);
        QObject::connect(&watch, &ActivityWatch::changed, [&] {
            ++delivered;
            onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
        });
        // The thread ends before this one handles a single event.
        std::thread burst([&] {
            for (int i = 0; i < 100; ++i)
                source.fireChanged();
        });
        burst.join();
        EXPECT_EQ(delivered, 0);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(delivered, 1);
        // A change after the delivery is delivered again.
        source.fireChanged();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(delivered, 2);
        source.fireChanged(); // posted, then the watch goes
    }
    EXPECT_FALSE(source.hasCallback());
    source.fireChanged();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 2);
    EXPECT_TRUE(onUiThread);
}

class ActivityFromTheMainWindow : public ::testing::Test {
protected:
    void make(bool withActivity = true) {
        auto fake = std::make_unique<FakeTrayArea>();
        area = fake.get();
        main = std::make_unique<TMVK>(
            [&](const SettingsSource&, BodyCopySink&, BalloonSink&) -> std::unique_ptr<LinkBackend> {
                auto scripted = std::make_unique<ScriptedLink>();
                scripted->withActivity = withActivity;
                link = scripted.get();
                return scripted;
            },
            std::move(fake), &messages);
    }
    QTableWidget* table() const {
        return main->activityWindow() ? main->activityWindow()->findChild<QTableWidget*>("ActivityTable") : nullptr;
    }

    RecordedMessages messages;
    FakeTrayArea* area = nullptr;
    ScriptedLink* link = nullptr;
    std::unique_ptr<TMVK> main;
};

TEST_F(ActivityFromTheMainWindow, ButtonAndRetryBoxSitInTheFreeSpace) {
    make();
    auto* activity = main->findChild<QToolButton*>("ActivityButton");
    auto* retry = main->findChild<QCheckBox*>("CheckBox3");
    ASSERT_NE(activity, nullptr);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(activity->text(), "Actividad");
    EXPECT_EQ(activity->geometry(), QRect(294, 87, 90, 30));
    EXPECT_EQ(retry->text(), "Reintentar los QSO no enviados");
    EXPECT_EQ(retry->geometry(), QRect(8, 328, 376, 17));
    EXPECT_LE(retry->sizeHint().width(), retry->width()) << "the text does not fit";
    for (QWidget* added : {static_cast<QWidget*>(activity), static_cast<QWidget*>(retry)}) {
        SCOPED_TRACE(added->objectName().toStdString());
        EXPECT_TRUE(main->rect().contains(added->geometry()));
        for (QWidget* other : main->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != added && other->isVisibleTo(main.get())) {
                EXPECT_FALSE(other->geometry().intersects(added->geometry())) << other->objectName().toStdString();
            }
        }
    }

    EXPECT_TRUE(main->retryUnsent()); // on at first
    main->setRetryUnsent(false);
    EXPECT_FALSE(retry->isChecked());
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(main->retryUnsent());
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(ActivityFromTheMainWindow, ButtonAndTrayItemOpenTheOneWindow) {
    make();
    link->fakeActivity->setEntries(sampleEntries());
    EXPECT_EQ(main->activityWindow(), nullptr);
    QTest::mouseClick(main->findChild<QToolButton*>("ActivityButton"), Qt::LeftButton);
    ActivityWindow* opened = main->activityWindow();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(table()->rowCount(), 6);

    opened->close();
    link->fakeActivity->setEntries({});
    const QList<QAction*> items = main->tray().menu().actions();
    ASSERT_EQ(items.size(), 4);
    items.at(1)->trigger(); // "Actividad"
    EXPECT_EQ(main->activityWindow(), opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(table()->rowCount(), 0); // read again as it opens
    opened->close();

    // The radio's item beside it opens its dialog, once.
    items.at(2)->trigger(); // "Radio…"
    QWidget* radio = main->radioDialog();
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(radio->isVisible());
    radio->close();
    items.at(2)->trigger();
    EXPECT_EQ(main->radioDialog(), radio);
}

TEST_F(ActivityFromTheMainWindow, WithNothingToListYetTheWindowOpensEmpty) {
    make(false);
    main->tray().menu().actions().at(1)->trigger();
    ASSERT_NE(main->activityWindow(), nullptr);
    EXPECT_TRUE(main->activityWindow()->isVisible());
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_FALSE(main->activityWindow()->findChild<QPushButton*>("SaveAdif")->isEnabled());
    EXPECT_EQ(area->toolTip, "MVKlink");
    main->activityWindow()->close();
}

TEST_F(ActivityFromTheMainWindow, ChangesShowLiveWithoutTakingTheFocusAndTheTooltipCountsTheOutbox) {
    make();
    FakeActivity& source = *link->fakeActivity;
    EXPECT_EQ(area->toolTip, "MVKlink");
    main->showActivity();
    main->show();
    main->activateWindow();
    if (!QTest::qWaitForWindowActive(main.get(), kWaitMs))
        GTEST_SKIP() << "no window manager gives the focus: run under scripts/with-desktop";
    ASSERT_EQ(table()->rowCount(), 0);

    // Records come in on a listener thread while the user works in the main window.
    std::vector<ActivityEntry> entries = sampleEntries();
    std::thread listener([&] {
        for (std::size_t n = 1; n <= entries.size(); ++n) {
            source.setEntries(
                std::vector<ActivityEntry>(entries.end() - static_cast<std::ptrdiff_t>(n), entries.end()));
            source.fireChanged();
        }
    });
    listener.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return table()->rowCount() == 6; }, kWaitMs));
    EXPECT_EQ(source.reads, 2); // once as it opened, once for the whole burst
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeWindow(), main.get());
    EXPECT_TRUE(main->activityWindow()->isVisible());
    EXPECT_EQ(area->toolTip, "MVKlink\nPendientes: 2");

    // Delivered: the second line goes.
    source.setEntries({record(6, State::Sent, "F4BBB"), record(5, State::Sent, "EA1AAA")});
    source.fireChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return area->toolTip == "MVKlink"; }, kWaitMs));
    EXPECT_EQ(table()->item(0, 4)->text(), "Enviado");
    EXPECT_EQ(QApplication::activeWindow(), main.get());
    main->activityWindow()->close();
}

// The picture for the README: build/tests/mvkl-activity.png.
TEST_F(ActivityWindowTest, Screenshot) {
    open(sampleEntries());
    select({2});
    QTest::qWait(200);
    const QString path = QDir::current().filePath("mvkl-activity.png");
    ASSERT_TRUE(window->grab().save(path));
}

// The main window with its new controls: build/tests/mvkl-window-activity.png.
TEST_F(ActivityFromTheMainWindow, Screenshot) {
    make();
    main->show();
    QTest::qWait(200);
    const QString path = QDir::current().filePath("mvkl-window-activity.png");
    ASSERT_TRUE(main->grab().save(path));
}

} // namespace
} // namespace mvkl
