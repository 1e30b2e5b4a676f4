// MVKL: the program entry. Starts the application, creates the main window
// and the help window, and runs the message loop until the main window closes.

#include "control/ApplicationTitle.h"
#include "control/CommandLine.h"
#include "control/InstanceLock.h"
#include "control/LinkServices.h"
#include "control/SessionAutostart.h"
#include "control/SingleCopy.h"
#include "control/TerminationSignals.h"
#include "settings/RegistryFile.h"
#include "ui/HelpPage.h"
#include "ui/QtSpanish.h"
#include "ui/TForm1.h"
#include "ui/TMVK.h"
#include "ui/WebEngineSetup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSessionManager>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[]) {
    // --- --help and --version print and end, whatever else runs.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    switch (mvkl::commandLineAction(arguments)) {
    case mvkl::CommandLineAction::Help:
        std::fputs(mvkl::commandLineHelp().toLocal8Bit().constData(), stdout);
        return 0;
    case mvkl::CommandLineAction::Version:
        std::fputs(mvkl::commandLineVersion(QStringLiteral(MVKL_VERSION)).toLocal8Bit().constData(), stdout);
        return 0;
    case mvkl::CommandLineAction::Run:
        break;
    }
    // ---

    // --- One copy per user: a later start brings the running copy's window
    // forward and ends here, before anything of its own starts.
    const QString copySocket = mvkl::SingleCopy::defaultPath();
    if (mvkl::SingleCopy::askRunningCopy(copySocket))
        return 0;
    // ---

    mvkl::prepareWebEngine();
    QApplication app(argc, argv);
    mvkl::SingleCopy thisCopy(copySocket); // asked by later starts from now on
    thisCopy.listen();

    mvkl::installQtSpanish(app); // Qt's own dialogs and menus in the program's language
    app.setApplicationName(mvkl::applicationTitle(QCoreApplication::applicationFilePath()));
    app.setApplicationVersion(QStringLiteral(MVKL_VERSION));
    app.setWindowIcon(QIcon(QStringLiteral(":/mvkl.png")));
    // The window hides to the tray and dialogs may be the only thing shown:
    // the program ends when the main window closes, not with its last window.
    app.setQuitOnLastWindowClosed(false);

    const QString registryPath = mvkl::RegistryFile::defaultPath();
    // One copy per settings file, this window's or mvkld's.
    mvkl::InstanceLock instance(mvkl::InstanceLock::pathFor(registryPath), QStringLiteral("mvkl"));
    if (instance.status() == mvkl::InstanceLock::Status::Taken) {
        const QString text = mvkl::alreadyRunningMessage(instance.holder());
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        QMessageBox::warning(nullptr, app.applicationName(), text);
        return 1;
    }
    mvkl::TMVK MVK([&registryPath](const mvkl::SettingsSource& fields, mvkl::BodyCopySink& memo,
                                   mvkl::BalloonSink& balloon) -> std::unique_ptr<mvkl::LinkBackend> {
        return std::make_unique<mvkl::LinkServices>(fields, memo, balloon, registryPath);
    });
    auto* Form1 = new mvkl::TForm1(mvkl::helpPageUrl(), &MVK); // owned by the main window, hidden
    MVK.setHelpWindow(Form1);
    // Window sizes are kept beside the settings file.
    MVK.setWindowStateFile(QFileInfo(registryPath).dir().filePath(QStringLiteral("MVKLink.ini")));
    // The session starts this very file, wherever it was installed.
    MVK.setSessionAutostart(std::make_unique<mvkl::SessionAutostart>(QCoreApplication::applicationFilePath()));

    QObject::connect(&thisCopy, &mvkl::SingleCopy::showRequested, &MVK, &mvkl::TMVK::showFromTray);
    QObject::connect(&MVK, &mvkl::TMVK::closed, &app, &QCoreApplication::quit);
    // Logging off or shutting down closes the same way; nothing is stored.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &MVK,
                     [&MVK](QSessionManager&) { MVK.FormCloseQuery(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &MVK, [&MVK] { MVK.FormCloseQuery(); });
    // SIGTERM at log-out or shutdown, SIGINT, SIGHUP: closed as by Cerrar,
    // whatever dialog is open.
    mvkl::TerminationSignals endSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&endSignals, &mvkl::TerminationSignals::received, &app, [&MVK, &app](int) {
        MVK.FormCloseQuery();
        app.quit();
    });

    MVK.start();
    return app.exec();
}
