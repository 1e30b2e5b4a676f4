/*
 * Turns the bytes of a registry export into a RegistryHive and back. parse decodes the bytes and
 * checks the header line, then walks the lines: a section starts a RegistryKey, value lines go
 * through parseData, which may consume continuation lines, and each finished section is merged
 * into the hive; the first bad line refuses the whole file and is reported through ParseFailure.
 * serialize writes the header and each key with its values as quoted text, dword or wrapped hex
 * lists, always as UTF-8 without a BOM.
 */
#include "settings/RegistryText.h"

#include "text/CodePage.h"

#include <QStringDecoder>
#include <QStringList>

namespace mvkl {

namespace {

const QLatin1StringView kHeader("Windows Registry Editor Version 5.00");
// Where regedit breaks a long hex list onto the next line.
constexpr qsizetype kHexLineWidth = 78;

std::optional<QString> decodeText(const QByteArray& bytes) {
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    QByteArrayView body(bytes);
    // A UTF-16LE file must hold a whole number of two-byte units after its byte order mark; a
    // UTF-8 file may carry its mark or not.
    if (body.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        body = body.sliced(2);
        if (body.size() % 2 != 0)
            return std::nullopt;
    } else if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.sliced(3);
    }
    // The BOM is already gone: a second one would be text.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(body);
    // Only UTF-8 falls back to the system code page; a UTF-16 decoding error or an unpaired
    // surrogate refuses the file.
    if (encoding == QStringConverter::Utf8 && decoder.hasError()) // saved by an 8-bit editor
        return fromSystemCodePage(body.toByteArray());
    if (decoder.hasError() || !text.isValidUtf16())
        return std::nullopt;
    return text;
}

std::optional<std::uint32_t> parseHex(QStringView digits, qsizetype maxDigits) {
    // Capping the digits keeps the result within 32 bits, since eight hex digits reach at most
    // 0xFFFFFFFF. Example: "1f" gives 1*16+15 = 31.
    if (digits.isEmpty() || digits.size() > maxDigits)
        return std::nullopt;
    std::uint32_t number = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        std::uint32_t digit = 0;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        number = number * 16 + digit;
    }
    return number;
}

// A quoted text from its opening quote: \\ and \" are the only escapes.
// `pos` ends after the closing quote.
std::optional<QString> parseQuoted(QStringView line, qsizetype& pos) {
    // Example: for the line "a\"b"= read from position 0, text becomes a"b and pos ends at 6, on
    // the '='. Any other escape, or a missing closing quote, fails.
    QString text;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return text;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos == line.size() || (line[pos] != QLatin1Char('\\') && line[pos] != QLatin1Char('"')))
                return std::nullopt;
        }
        text.append(line[pos]);
    }
    return std::nullopt;
}

std::optional<QByteArray> parseHexBytes(QStringView list) {
    QByteArray data;
    list = list.trimmed();
    // An empty list is valid and gives no bytes; each token must be one or two hex digits, so ",,"
    // fails on its empty token.
    if (list.endsWith(QLatin1Char(','))) // as left by a continuation with nothing after it
        list.chop(1);
    if (list.isEmpty())
        return data;
    for (QStringView token : list.split(QLatin1Char(','))) {
        const auto byte = parseHex(token.trimmed(), 2);
        if (!byte)
            return std::nullopt;
        data.append(static_cast<char>(*byte));
    }
    return data;
}

QStringView trimmedLine(QStringView line) {
    // Drops one carriage return so that CRLF files read like LF ones; only spaces and tabs are
    // trimmed.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
        line = line.sliced(1);
    while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')))
        line.chop(1);
    return line;
}

// The data after "name=": "text", dword:, hex: or hex(N):, taking further
// lines while a hex list ends with a backslash.
std::optional<RegistryValue> parseData(QStringView data, const QList<QStringView>& lines, qsizetype& next) {
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        const auto text = parseQuoted(data, pos);
        if (!text || pos != data.size())
            return std::nullopt;
        return RegistryValue::fromString(*text);
    }
    if (data.startsWith(QLatin1StringView("dword:"), Qt::CaseInsensitive)) {
        const auto number = parseHex(data.sliced(6), 8);
        if (!number)
            return std::nullopt;
        return RegistryValue::fromDword(*number);
    }
    if (!data.startsWith(QLatin1StringView("hex"), Qt::CaseInsensitive))
        return std::nullopt;
    // Plain hex: gives RegBinary; hex(N): takes N, up to eight hex digits, as the type.
    std::uint32_t type = RegBinary;
    data = data.sliced(3);
    if (data.startsWith(QLatin1Char('('))) {
        const qsizetype close = data.indexOf(QLatin1Char(')'));
        if (close < 0)
            return std::nullopt;
        const auto number = parseHex(data.sliced(1, close - 1), 8);
        if (!number)
            return std::nullopt;
        type = *number;
        data = data.sliced(close + 1);
    }
    if (!data.startsWith(QLatin1Char(':')))
        return std::nullopt;
    QString list = data.sliced(1).toString();
    // Each trailing backslash pulls in the next line and advances next, so parse skips the lines
    // consumed here; with no line left, the backslash is just dropped. Example: "01,02,\" followed
    // by "  03" gives "01,02,03".
    while (list.endsWith(QLatin1Char('\\'))) {
        list.chop(1);
        if (next < lines.size())
            list += trimmedLine(lines[next++]);
    }
    const auto bytes = parseHexBytes(list);
    if (!bytes)
        return std::nullopt;
    return RegistryValue{type, *bytes};
}

QString escaped(const QString& text) {
    QString out = text;
    // Backslashes are doubled before quotes are escaped, so the backslash added in front of a
    // quote is not doubled again.
    out.replace(QLatin1Char('\\'), QLatin1StringView("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1StringView("\\\""));
    return out;
}

// The text of a REG_SZ that can be written between quotes and read back to
// the same bytes: whole units, one terminating U+0000, no control character.
std::optional<QString> quotableText(const RegistryValue& value) {
    const QByteArray& data = value.data;
    // Example: bytes 41 00 00 00 give "A". An odd size, or any earlier zero or control unit such
    // as a tab or line break, sends the value to the hex form instead.
    if (value.type != RegSz || data.size() < 2 || data.size() % 2 != 0 || !data.endsWith(QByteArray(2, '\0')))
        return std::nullopt;
    QString text;
    for (qsizetype i = 0; i + 2 < data.size(); i += 2) {
        const char16_t unit = static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8);
        if (unit < 0x20)
            return std::nullopt;
        text.append(QChar(unit));
    }
    if (!text.isValidUtf16())
        return std::nullopt;
    return text;
}

QString hexLines(QString line, const QByteArray& data) {
    QString out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        QString token = QString::asprintf("%02x", static_cast<unsigned char>(data[i]));
        if (i + 1 < data.size())
            token += QLatin1Char(',');
        // Breaks before a token would pass the width, ending the line with a backslash and going
        // on after a two-space indent; the check on a bare indent keeps a continuation line from
        // being left empty.
        if (line.size() + token.size() > kHexLineWidth && line != QLatin1StringView("  ")) {
            out += line + QLatin1StringView("\\\n");
            line = QStringLiteral("  ");
        }
        line += token;
    }
    return out + line + QLatin1Char('\n');
}

QString valueLine(const QString& name, const RegistryValue& value) {
    // An empty name is the key's default value, written as @.
    const QString left =
        name.isEmpty() ? QStringLiteral("@=") : QLatin1Char('"') + escaped(name) + QStringLiteral("\"=");
    if (const auto text = quotableText(value))
        return left + QLatin1Char('"') + escaped(*text) + QStringLiteral("\"\n");
    if (value.type == RegDword && value.data.size() == 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value.data.constData());
        // DWORD data is little-endian; the top byte is widened before its shift so that values of
        // 0x80000000 and above do not overflow int.
        const std::uint32_t number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
        return left + QString::asprintf("dword:%08x\n", number);
    }
    // The type is written in lowercase hex without padding, and parseData reads it back as hex(N).
    const QString prefix = value.type == RegBinary ? QStringLiteral("hex:") : QString::asprintf("hex(%x):", value.type);
    return hexLines(left + prefix, value.data);
}

} // namespace

std::optional<RegistryHive> RegistryText::parse(const QByteArray& bytes, ParseFailure* failure) {
    RegistryHive hive;
    // An empty file reads as an empty hive and needs no header.
    if (bytes.isEmpty())
        return hive;
    const auto text = decodeText(bytes);
    if (!text) {
        if (failure)
            *failure = {0, QStringLiteral("(not UTF-8, UTF-16 or Windows-1252 text)")};
        return std::nullopt;
    }
    const QList<QStringView> lines = QStringView(*text).split(QLatin1Char('\n'));
    // A value that spans continuation lines is reported at its first line, numbered from 1.
    qsizetype entryStart = 0; // the line a failure is reported on
    auto refuse = [&]() -> std::optional<RegistryHive> {
        if (failure)
            *failure = {entryStart + 1, trimmedLine(lines[entryStart]).toString()};
        return std::nullopt;
    };
    // The header must match the first line exactly, case included, after trimming.
    if (trimmedLine(lines.front()) != kHeader)
        return refuse();

    std::optional<RegistryKey> key;
    for (qsizetype next = 1; next < lines.size();) {
        entryStart = next;
        const QStringView line = trimmedLine(lines[next++]);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 2)
                return refuse();
            const QString path = line.sliced(1, line.size() - 2).toString();
            if (!RegistryHive::isValidKeyPath(path))
                return refuse();
            // The previous section is merged before the next one starts, so a repeated section
            // adds to the earlier one.
            if (key)
                hive.mergeKey(*key);
            key = RegistryKey{path, {}};
            continue;
        }
        // A value line before any section refuses the file.
        if (!key)
            return refuse();
        qsizetype pos = 0;
        QString name;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            const auto quoted = parseQuoted(line, pos);
            if (!quoted)
                return refuse();
            name = *quoted;
        } else {
            return refuse();
        }
        const QStringView rest = trimmedLine(line.sliced(pos));
        if (!rest.startsWith(QLatin1Char('=')))
            return refuse();
        const auto value = parseData(trimmedLine(rest.sliced(1)), lines, next);
        if (!value)
            return refuse();
        // A name repeated within a section replaces its earlier value, without regard to case.
        key->setValue(name, *value);
    }
    // The last section has no following header to trigger its merge, so it is merged here.
    if (key)
        hive.mergeKey(*key);
    return hive;
}

QByteArray RegistryText::serialize(const RegistryHive& hive) {
    QString text = QString(kHeader) + QStringLiteral("\n\n");
    for (const RegistryKey& key : hive.keys()) {
        text += QLatin1Char('[') + key.path + QStringLiteral("]\n");
        for (const auto& [name, value] : key.values)
            text += valueLine(name, value);
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

} // namespace mvkl
