// Any bytes in the settings file: no crash, and whatever is read back as a
// hive is written out so that it reads back as the same hive, byte for byte
// the second time.
#include "settings/RegistryText.h"

#include <cstdint>
#include <cstdlib>

using mvkl::RegistryText;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto hive = RegistryText::parse(bytes);
    if (!hive)
        return 0;
    const QByteArray text = RegistryText::serialize(*hive);
    const auto again = RegistryText::parse(text);
    if (!again || !(*again == *hive))
        std::abort();
    if (RegistryText::serialize(*again) != text)
        std::abort();
    return 0;
}
