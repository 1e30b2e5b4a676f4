#include "ui/HelpBrowserLoader.h"

#include "ui/HelpBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>

// Exported by Qt GUI; the web engine draws through contexts that share with
// this one and refuses to start without it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace mvkl {

namespace {

// Made here rather than at start-up (which Qt::AA_ShareOpenGLContexts would
// do): creating it loads the OpenGL driver, tens of megabytes that the
// program does not need until the help window is opened.
void ensureGlobalShareContext() {
    if (qt_gl_global_share_context() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (context->create()) {
        qt_gl_set_global_share_context(context);
    }
}

} // namespace

QStringList helpBrowserModulePaths() {
    const QString name = QStringLiteral("mvkl_webview.so");
    return {
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" MVKL_WEBVIEW_RELATIVE_DIR "/") +
                        name),
        QStringLiteral(MVKL_WEBVIEW_BUILD_PATH),
    };
}

HelpBrowser* loadHelpBrowser(QWidget* parent, QString* error) {
    static CreateHelpBrowser create = nullptr;
    if (create == nullptr) {
        QStringList failures;
        for (const QString& path : helpBrowserModulePaths()) {
            if (!QFileInfo::exists(path)) {
                continue;
            }
            ensureGlobalShareContext();
            QLibrary module(path); // never unloaded: the web engine can't be
            create = reinterpret_cast<CreateHelpBrowser>(module.resolve(kCreateHelpBrowserSymbol));
            if (create != nullptr) {
                break;
            }
            failures << module.errorString();
        }
        if (create == nullptr) {
            if (error != nullptr) {
                *error = failures.isEmpty() ? QStringLiteral("mvkl_webview.so not found") : failures.join('\n');
            }
            return nullptr;
        }
    }
    return create(parent);
}

} // namespace mvkl
