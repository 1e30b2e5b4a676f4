#include "ui/WebEngineSetup.h"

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
    // The engine reports its OpenGL set-up on stderr as it starts.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\n"
                                                    "qt.webenginecontext.info=false"));
    // The web engine's sandbox can't run as root (tests and CI do); it stays
    // on for everyone else. Flags the user set are kept.
    if (::geteuid() == 0) {
        qputenv(kFlagsVariable, withNoSandboxFlag(qgetenv(kFlagsVariable)));
    }
}

} // namespace mvkl
