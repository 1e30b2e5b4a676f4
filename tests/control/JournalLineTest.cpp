#include "control/JournalLine.h"

#include "support/ActivityLines.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

const QDateTime kNow = test::kLinesStart;
using test::recordLine;

TEST(JournalLine, LevelPrefixAndOneLine) {
    const struct {
        JournalLevel level;
        QString text;
        QString line;
    } cases[] = {
        {JournalLevel::Info, "Escuchando en el puerto UDP 2333", "<6>Escuchando en el puerto UDP 2333"},
        {JournalLevel::Error, "Error al conectar:\r\nno", "<3>Error al conectar: no"},
        {JournalLevel::Warning, "a\tb\nc", "<4>a b c"},
        {JournalLevel::Notice, QString::fromUtf8("Ram\xc3\xb3n\x1b[31m"), QString::fromUtf8("<5>Ram\xc3\xb3n [31m")},
        {JournalLevel::Info, "", "<6>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(journalLine({c.level, c.text}), c.line) << c.text.toStdString();
}

TEST(JournalLine, KeyWrittenAsAsterisks) {
    EXPECT_EQ(withoutKey("redirección a http://h/EA4X/index.php/api/auth/s3cr3t?k=s3cr3t", "s3cr3t"),
              "redirección a http://h/EA4X/index.php/api/auth/********?k=********");
    EXPECT_EQ(withoutKey("nada", ""), "nada");
}

TEST(JournalLine, ActivityLines) {
    ActivityEntry retrying = recordLine(3, ActivityEntry::State::Retrying, "sin conexión: Connection refused");
    retrying.nextTry = kNow.addSecs(10);
    ActivityEntry noCall = recordLine(4, ActivityEntry::State::Unreadable, "XML no válido");
    noCall.call.clear();
    noCall.band.clear();
    ActivityEntry accepted;
    accepted.kind = ActivityEntry::Kind::KeyCheck;
    accepted.call = "EA4TEST";
    accepted.state = ActivityEntry::State::Accepted;
    ActivityEntry refused = accepted;
    refused.state = ActivityEntry::State::Refused;
    refused.reason = "respuesta: invalid";

    const struct {
        ActivityEntry entry;
        JournalEntry expected;
    } cases[] = {
        {recordLine(1, ActivityEntry::State::Sent), {JournalLevel::Info, "QSO EA1AA 20M de 127.0.0.1:50000: Enviado"}},
        {retrying,
         {JournalLevel::Warning,
          "QSO EA1AA 20M de 127.0.0.1:50000: Reintento en 10 s (sin conexión: Connection refused)"}},
        {recordLine(5, ActivityEntry::State::Rejected, "HTTP 400: bad"),
         {JournalLevel::Error, "QSO EA1AA 20M de 127.0.0.1:50000: Rechazado (HTTP 400: bad)"}},
        {noCall, {JournalLevel::Warning, "QSO - - de 127.0.0.1:50000: Ilegible (XML no válido)"}},
        {recordLine(6, ActivityEntry::State::Duplicate),
         {JournalLevel::Notice, "QSO EA1AA 20M de 127.0.0.1:50000: Duplicado"}},
        {accepted, {JournalLevel::Info, "Clave API de EA4TEST: Aceptada"}},
        {refused, {JournalLevel::Error, "Clave API de EA4TEST: Rechazada (respuesta: invalid)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activityJournalEntry(c.entry, kNow), c.expected) << c.expected.text.toStdString();
}

} // namespace
} // namespace mvkl
