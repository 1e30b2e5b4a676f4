#include "ui/HelpPage.h"
#include "ui/TForm1.h"
#include "ui/WebEngineSetup.h"

#include "support/LoopbackHttpServer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace mvkl;
using mvkl::test::LoopbackHttpServer;
using mvkl::test::ScriptedAnswer;

namespace {

// One QApplication for the whole program, made the way main() makes it.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            return;
        }
        prepareWebEngine();
        static int argc = 1;
        static char name[] = "HelpWindowTest";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const std::string kHelpPath = "/ayuda_mvklink.html";
constexpr int kLoadTimeoutMs = 30'000;

// A help page on loopback; anything else (the browser asks for a favicon) is 404.
class HelpServer {
public:
    HelpServer() {
        m_server.setResponder([](const mvkl::test::RecordedRequest& request) {
            if (request.target == kHelpPath) {
                return ScriptedAnswer{.bytes = mvkl::test::httpAnswer(
                                          200, "<html><head><title>Ayuda</title></head><body>Ayuda</body></html>",
                                          "Content-Type: text/html; charset=utf-8\r\n"),
                                      .closeAfter = true};
            }
            return ScriptedAnswer{.bytes = mvkl::test::httpAnswer(404), .closeAfter = true};
        });
    }
    QUrl url() const { return QUrl(QString::fromStdString(m_server.url(kHelpPath))); }
    int pageRequests() const {
        int count = 0;
        for (const auto& request : m_server.requests()) {
            count += request.target == kHelpPath ? 1 : 0;
        }
        return count;
    }

private:
    LoopbackHttpServer m_server;
};

// Runs `whileOpen` once the dialog's modal loop has it on screen, then closes
// the dialog the way its close button does.
void execWith(TForm1& form, const std::function<void()>& whileOpen) {
    QTimer::singleShot(0, &form, [&form, whileOpen] {
        EXPECT_TRUE(QTest::qWaitFor([&form] { return QApplication::activeModalWidget() == &form; }, 10'000))
            << "the help window is not modal";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        whileOpen();
        form.close();
    });
    form.exec();
}

// The web engine's view inside the help window.
QWebEngineView* webView(const TForm1& form) {
    return form.WebBrowser1() == nullptr ? nullptr : form.WebBrowser1()->findChild<QWebEngineView*>();
}

// A port on loopback where nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (qApp == nullptr) {
            GTEST_SKIP() << "no DISPLAY: the help window needs a desktop";
        }
        m_main = std::make_unique<QWidget>();
        m_main->setWindowTitle(QStringLiteral("MVKLink 2.1"));
        m_main->resize(297, 334);
        m_ayuda = new QPushButton(QStringLiteral("AYUDA"), m_main.get());
        m_ayuda->setGeometry(199, 87, 90, 30);
        QObject::connect(m_ayuda, &QPushButton::clicked, [this] { ++m_ayudaClicks; });
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    }

    // A click that goes through the window system's path, where modality applies.
    void clickAyuda() {
        QTest::mouseClick(m_main->windowHandle(), Qt::LeftButton, {}, m_ayuda->geometry().center());
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> m_main;
    QPushButton* m_ayuda = nullptr;
    int m_ayudaClicks = 0;
};

TEST(HelpWindowSetup, NoSandboxFlagIsAppendedOnce) {
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"", "--no-sandbox"},
        {"--disable-gpu", "--disable-gpu --no-sandbox"},
        {"  --disable-gpu  ", "--disable-gpu --no-sandbox"},
        {"--no-sandbox", "--no-sandbox"},
        {"--disable-gpu --no-sandbox --foo", "--disable-gpu --no-sandbox --foo"},
        {"--no-sandboxes", "--no-sandboxes --no-sandbox"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withNoSandboxFlag(c.before), c.after) << c.before.constData();
    }
}

TEST(HelpWindowSetup, HelpAddressIsPlainHttpToTheHelpPage) {
    const QUrl url = helpPageUrl();
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_FALSE(url.host().isEmpty());
    EXPECT_EQ(url.path(), "/ayuda_mvklink.html");
    EXPECT_FALSE(url.hasQuery());
}

TEST_F(HelpWindow, FirstShowHasCaptionSizeAndButtonsAndAFullSizeView) {
    HelpServer server;
    TForm1 form(server.url(), m_main.get());
    EXPECT_EQ(form.WebBrowser1(), nullptr) << "the web view is made at the first show";
    EXPECT_FALSE(form.isVisible());

    execWith(form, [&] {
        EXPECT_EQ(form.windowTitle(), "Ayuda MVKL");
        EXPECT_EQ(form.size(), QSize(642, 471));
        const Qt::WindowFlags flags = form.windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_NE(form.minimumSize(), form.maximumSize()) << "resizable";
        EXPECT_EQ(form.parentWidget(), m_main.get());

        ASSERT_NE(webView(form), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.WebBrowser1()->geometry() == form.rect(); }, 5000));
        form.resize(700, 500);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.WebBrowser1()->geometry() == form.rect(); }, 5000));
    });
}

TEST_F(HelpWindow, IsModalAndEachShowLoadsThePageAgainWhereTheWindowWas) {
    HelpServer server;
    TForm1 form(server.url(), m_main.get());

    QRect placed;
    execWith(form, [&] {
        // AYUDA can't be pressed again while the help window is open.
        clickAyuda();
        EXPECT_EQ(m_ayudaClicks, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.pageRequests() == 1; }, kLoadTimeoutMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return webView(form)->title() == "Ayuda"; }, kLoadTimeoutMs));

        // The user moves and resizes the window through the window manager.
        const QRect wanted(form.geometry().topLeft() + QPoint(37, 23), QSize(600, 420));
        form.windowHandle()->setGeometry(wanted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.geometry() == wanted; }, 5000)) << "window manager moved it";
        placed = form.geometry();
    });
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    clickAyuda();
    EXPECT_EQ(m_ayudaClicks, 1) << "the main window takes clicks again";
    QWebEngineView* const view = webView(form);

    execWith(form, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.pageRequests() == 2; }, kLoadTimeoutMs));
        EXPECT_EQ(webView(form), view) << "the view is kept";
        QTest::qWait(200); // let the window manager place it, if it were to move it
        EXPECT_EQ(form.geometry(), placed);
    });
}

// Offline, or when the host answers with an error, the help shipped with the
// program shows instead, in Spanish, and no dialog comes up. The online page
// is still asked for first, at every show.
TEST_F(HelpWindow, WhenThePageCantBeLoadedTheShippedHelpShowsAndNoDialog) {
    LoopbackHttpServer failing;
    failing.setResponder([](const mvkl::test::RecordedRequest&) {
        return ScriptedAnswer{.bytes = mvkl::test::httpAnswer(500, "", "Content-Type: text/html\r\n"),
                              .closeAfter = true};
    });
    const struct {
        const char* name;
        QUrl url;
    } cases[] = {
        {"nothing listens", QUrl(QStringLiteral("http://127.0.0.1:%1/ayuda_mvklink.html").arg(closedPort()))},
        {"no such host", QUrl(QStringLiteral("http://no-such-host.invalid/ayuda_mvklink.html"))},
        {"error answer", QUrl(QString::fromStdString(failing.url(kHelpPath)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form(c.url, m_main.get());
        for (int show = 0; show < 2; ++show) {
            execWith(form, [&] {
                // Only once the shipped page has loaded in this show is its
                // text asked for (asking the page meanwhile would slow its load).
                QSignalSpy loaded(webView(form), &QWebEngineView::loadFinished);
                const bool shipped = QTest::qWaitFor(
                    [&] {
                        return webView(form)->url() == helpFallbackUrl() && !loaded.isEmpty() &&
                               loaded.last().at(0).toBool();
                    },
                    kLoadTimeoutMs);
                EXPECT_TRUE(shipped) << "view shows " << webView(form)->url().toString().toStdString();
                const auto text = std::make_shared<QString>();
                webView(form)->page()->toPlainText([text](const QString& shown) { *text = shown; });
                EXPECT_TRUE(QTest::qWaitFor([&] { return !text->isEmpty(); }, kLoadTimeoutMs));
                EXPECT_TRUE(text->contains("3. Configurar el programa de log")) << text->left(300).toStdString();
                EXPECT_EQ(webView(form)->title(), "Ayuda de MVKLink");
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    EXPECT_FALSE(window->isVisible() && qobject_cast<QMessageBox*>(window) != nullptr)
                        << "a message box came up: " << window->windowTitle().toStdString();
                }
                EXPECT_TRUE(form.isVisible());
                EXPECT_EQ(QApplication::activeModalWidget(), &form);
            });
        }
    }
    std::size_t pageRequests = 0; // the browser asks for its icon besides
    for (const auto& request : failing.requests())
        pageRequests += request.target == kHelpPath ? 1 : 0;
    EXPECT_EQ(pageRequests, 2u) << "the online page is asked for at each show";
}

} // namespace
