#pragma once

// Helpers shared by the fuzz targets.

#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

namespace mvkl::fuzz {

// A text from the fuzzer's bytes: UTF-8 gives ordinary text; raw UTF-16 units
// reach lone surrogates as well. `rest` takes every byte left.
inline QString takeText(FuzzedDataProvider& in, bool utf16, bool rest) {
    const std::string bytes = rest ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(64);
    if (utf16)
        return QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A broken property is a crash, so that the fuzzer keeps the input.
inline void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace mvkl::fuzz
