#include "adif/UnsentQsoFile.h"

#include "adif/AdifField.h"

namespace mvkl {

QString unsentQsoFile(const QStringList& records) {
    const QString lineBreak = QStringLiteral("\r\n");
    QString text = QStringLiteral("QSO no enviados de MVKLink") + lineBreak +
                   adifField(QStringLiteral("ADIF_VER"), QStringLiteral("3.1.4")) + lineBreak +
                   QStringLiteral("<EOH>") + lineBreak;
    for (const QString& record : records)
        text += record.trimmed() + lineBreak;
    return text;
}

} // namespace mvkl
