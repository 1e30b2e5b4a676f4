#include "ui/QtSpanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace mvkl {

bool installQtSpanish(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    bool any = false;
    // qt_es brings qtbase_es and the other modules' catalogues it lists.
    for (const char* catalogue : {"qt", "qtwebengine"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(spanish, QLatin1String(catalogue), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator))
            any = true;
        else
            delete translator;
    }
    return any;
}

} // namespace mvkl
