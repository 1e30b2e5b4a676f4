#include "senders/DatagramText.h"

#include "text/CodePage.h"

#include <QStringDecoder>

namespace mvkl {

QString datagramText(const QByteArray& data) {
    // Stateless, so that a sequence cut short at the end counts as an error;
    // a leading byte order mark is kept, since nothing of the record is dropped.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // Not UTF-8: loggers that write the system's 8-bit code page (José, Peña).
    return fromSystemCodePage(data);
}

} // namespace mvkl
