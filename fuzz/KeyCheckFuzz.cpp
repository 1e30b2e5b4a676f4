// Any bytes as the body of the service's auth answer: the key check gives a
// result or an XmlError, never a crash, a hang or another exception.
#include "service/KeyCheck.h"
#include "service/XmlDocument.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mvkl::XmlDocument xml;
    xml.open();
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        // A result is a status or a message, neither of which may be empty.
        if (mvkl::readKeyCheckAnswer(xml, body).isEmpty())
            std::abort();
        if (!xml.isOpen())
            std::abort();
    } catch (const mvkl::XmlError& e) {
        if (*e.what() == '\0')
            std::abort();
    }
    return 0;
}
