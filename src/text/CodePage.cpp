#include "text/CodePage.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <locale.h>
#include <optional>

namespace mvkl {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of the same number, so
// that every byte survives a trip to text and back.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The byte for a character the code page holds, or -1.
int exactByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Transliteration tables come from the thread's LC_CTYPE; C.UTF-8 gives the same
// answers whatever locale the process runs in. uselocale() is per thread, so
// this never disturbs other threads.
locale_t translitLocale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(nullptr));
        return l != locale_t(nullptr) ? l : newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    }();
    return locale;
}

class ScopedLocale {
public:
    explicit ScopedLocale(locale_t locale)
        : m_previous(locale != locale_t(nullptr) ? uselocale(locale) : locale_t(nullptr)) {}
    ~ScopedLocale() {
        if (m_previous != locale_t(nullptr))
            uselocale(m_previous);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    locale_t m_previous;
};

// Best-fit bytes for characters the code page lacks, through glibc's
// transliteration. One descriptor per call: iconv_t is not shareable.
class BestFit {
public:
    BestFit() : m_locale(translitLocale()), m_cd(iconv_open("WINDOWS-1252//TRANSLIT", "UTF-32LE")) {}
    ~BestFit() {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    BestFit(const BestFit&) = delete;
    BestFit& operator=(const BestFit&) = delete;

    // Appends the best fit of c to out; "?" when there is none.
    void append(char32_t c, QByteArray& out) {
        if (m_cd == iconv_t(-1)) {
            out.append('?');
            return;
        }
        const char bytes[4] = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
        char* in = const_cast<char*>(bytes);
        std::size_t inLeft = sizeof bytes;
        char buffer[64];
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
        if (rc == std::size_t(-1) || inLeft != 0 || outPtr == buffer) {
            out.append('?');
            return;
        }
        out.append(buffer, outPtr - buffer);
    }

private:
    ScopedLocale m_locale;
    iconv_t m_cd;
};

} // namespace

QByteArray toSystemCodePage(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    std::optional<BestFit> bestFit;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(u, text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            out.append('?');
            continue;
        }
        const int byte = exactByte(c);
        if (byte >= 0) {
            out.append(char(byte));
            continue;
        }
        if (!bestFit)
            bestFit.emplace();
        bestFit->append(c, out);
    }
    return out;
}

QString fromSystemCodePage(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? kHighControls[byte - 0x80] : char16_t(byte);
    }
    return text;
}

} // namespace mvkl
