#include "ui/WebEngineSetup.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <QtGlobal>

#include <unistd.h>

namespace mvkl {

namespace {
const char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
const QByteArray kNoSandbox = "--no-sandbox";
} // namespace

QByteArray withNoSandboxFlag(const QByteArray& flags) {
    const QList<QByteArray> words = flags.simplified().split(' ');
    if (words.contains(kNoSandbox)) {
        return flags;
    }
    QByteArray result = flags.trimmed();
    if (!result.isEmpty()) {
        result += ' ';
    }
    return result + kNoSandbox;
}

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine lists its start-up parameters on stderr at debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false"));
    // The web engine's sandbox can't run as root (tests and CI do); it stays
    // on for everyone else. Flags the user set are kept.
    if (::geteuid() == 0) {
        qputenv(kFlagsVariable, withNoSandboxFlag(qgetenv(kFlagsVariable)));
    }
}

} // namespace mvkl
