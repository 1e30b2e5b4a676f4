// Any field name, value and record text: the reader either reads or raises its
// conversion error, and the writer keeps the record whole around the new field.
#include "adif/AdifField.h"
#include "text/IntegerText.h"

#include "FuzzText.h"

#include <cstdlib>
#include <string>

using mvkl::fuzz::check;
using mvkl::fuzz::takeText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool utf16 = in.ConsumeBool();
    const QString name = takeText(in, utf16, false);
    const QString value = takeText(in, utf16, false);
    const QString record = takeText(in, utf16, true);

    try {
        const QString campo = mvkl::ExtraeCampoAdif(name, record);
        check(campo.isEmpty() || record.contains(campo));
    } catch (const mvkl::ConversionError&) {
    }

    const QString nuevo = u'<' + name + u':' + QString::number(value.size()) + u'>' + value;
    const QString result = mvkl::EnterCampoAdif(name, value, record);
    check(result.size() == record.size() + nuevo.size());
    const qsizetype tag = record.lastIndexOf(QLatin1String("<eor>"), -1, Qt::CaseInsensitive);
    const qsizetype at = tag < 0 ? record.size() : tag;
    check(result.left(at) == record.left(at));
    check(result.mid(at, nuevo.size()) == nuevo);
    check(result.mid(at + nuevo.size()) == record.mid(at));
    return 0;
}
