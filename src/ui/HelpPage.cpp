#include "ui/HelpPage.h"

#include <QString>

namespace mvkl {

QUrl helpPageUrl() {
    return QUrl(QStringLiteral(MVKL_HELP_URL));
}

} // namespace mvkl
