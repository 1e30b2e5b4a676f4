// mvkld: MVKLink without a desktop. Forwards the loggers' records with the
// window's settings and outbox, writing one journal line per event on
// standard error; also writes, shows and checks the settings.

#include "control/HeadlessArguments.h"
#include "control/HeadlessCommands.h"
#include "control/HeadlessLink.h"
#include "control/InstanceLock.h"
#include "control/JournalLine.h"
#include "control/SettingAssignment.h"
#include "control/TerminationSignals.h"
#include "settings/RegistryFile.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

// One write per line, so that lines of other writers never cut into it.
void writeLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

int run(QCoreApplication& app, const QString& registryPath) {
    mvkl::InstanceLock lock(mvkl::InstanceLock::pathFor(registryPath), QStringLiteral("mvkld"));
    if (lock.status() == mvkl::InstanceLock::Status::Taken) {
        writeLine(mvkl::journalLine({mvkl::JournalLevel::Error, mvkl::alreadyRunningMessage(lock.holder())}));
        return 1;
    }
    writeLine(mvkl::journalLine(
        {mvkl::JournalLevel::Info,
         QStringLiteral("mvkld %1 en marcha; ajustes en %2").arg(QStringLiteral(MVKL_VERSION), registryPath)}));
    if (lock.status() == mvkl::InstanceLock::Status::Unavailable || !lock.problem().isEmpty())
        writeLine(mvkl::journalLine({mvkl::JournalLevel::Warning,
                                     QStringLiteral("Bloqueo %1 no disponible: %2").arg(lock.path(), lock.problem())}));

    std::unique_ptr<mvkl::HeadlessLink> link;
    try {
        link = std::make_unique<mvkl::HeadlessLink>(registryPath, QString(), &writeLine);
    } catch (const std::exception& e) {
        writeLine(mvkl::journalLine({mvkl::JournalLevel::Error, QString::fromUtf8(e.what())}));
        return 1;
    }
    mvkl::TerminationSignals endSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&endSignals, &mvkl::TerminationSignals::received, &app, [&link, &app](int number) {
        if (number == SIGHUP) {
            link->reload();
            return;
        }
        link->stop();
        app.quit();
    });
    if (const int status = link->start(); status != 0)
        return status;
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("mvkld"));
    app.setApplicationVersion(QStringLiteral(MVKL_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    const mvkl::HeadlessRequest request = mvkl::parseHeadlessArguments(app.arguments().mid(1));
    const QString registryPath = mvkl::RegistryFile::defaultPath();
    switch (request.command) {
    case mvkl::HeadlessRequest::Command::Invalid:
        err << "mvkld: " << request.error << Qt::endl << "mvkld --help muestra las órdenes." << Qt::endl;
        return 2;
    case mvkl::HeadlessRequest::Command::Help:
        out << mvkl::headlessUsage();
        return 0;
    case mvkl::HeadlessRequest::Command::Version:
        out << "mvkld " << MVKL_VERSION << Qt::endl;
        return 0;
    case mvkl::HeadlessRequest::Command::Show:
        return mvkl::showSettings(registryPath, out, err);
    case mvkl::HeadlessRequest::Command::Check:
        return mvkl::checkKey(registryPath, out, err);
    case mvkl::HeadlessRequest::Command::Set: {
        QString value = request.value;
        if (request.valueFromInput) {
            // The first line only: "echo KEY |" adds a line break.
            std::string line;
            std::getline(std::cin, line);
            value = QString::fromStdString(line);
        }
        return mvkl::setSetting(registryPath, mvkl::settingAssignment(request.name, value), out, err);
    }
    case mvkl::HeadlessRequest::Command::Run:
        break;
    }
    return run(app, registryPath);
}
