#include "outbox/OutboxJournal.h"

#include "support/Utf8Text.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

using test::u;
using State = OutboxEntry::State;

// The add line of record 1 as the file holds it: one compact JSON object.
const QByteArray kAdd1 =
    R"({"band":"20M","call":"EA1Ñ","id":"1","indicativo":"EA4ABC","op":"add","profile":"7","reason":"sin conexión",)"
    R"("received":"2026-12-13T03:00:00.000Z","record":"<CALL:4>EA1Ñ<EOR>","sender":"127.0.0.1:2237",)"
    R"("servidor":"logbook.example","state":"pending"})"
    "\n";

QByteArray add(int id, const char* state = "pending") {
    return QByteArray(R"({"op":"add","id":")") + QByteArray::number(id) + R"(","record":"<CALL:3>EA)" +
           QByteArray::number(id) + R"(<EOR>","state":")" + state + "\"}\n";
}

std::vector<std::uint64_t> idsOf(const journal::Replay& replay) {
    std::vector<std::uint64_t> ids;
    for (const auto& e : replay.entries)
        ids.push_back(e.id);
    return ids;
}

TEST(OutboxJournal, LinesAreOneCompactObjectEach) {
    OutboxEntry e;
    e.id = 1;
    e.record = u("<CALL:4>EA1Ñ<EOR>");
    e.profile = u("7");
    e.servidor = u("logbook.example");
    e.indicativo = u("EA4ABC");
    e.received = QDateTime::fromString(u("2026-12-13T03:00:00.000Z"), Qt::ISODateWithMs);
    e.sender = u("127.0.0.1:2237");
    e.call = u("EA1Ñ");
    e.band = u("20M");
    e.reason = u("sin conexión");
    EXPECT_EQ(journal::addLine(e), kAdd1);
    EXPECT_EQ(journal::stateLine(7, State::Rejected, u("HTTP 400: mal")),
              QByteArray(R"({"id":"7","op":"state","reason":"HTTP 400: mal","state":"rejected"})"
                         "\n"));
    EXPECT_EQ(journal::removeLine(7), QByteArray(R"({"id":"7","op":"remove"})"
                                                 "\n"));

    const auto read = journal::replay(kAdd1);
    ASSERT_EQ(read.entries.size(), 1u);
    const OutboxEntry& back = read.entries.front();
    EXPECT_EQ(back.record, e.record);
    EXPECT_EQ(back.received, e.received);
    EXPECT_EQ(back.sender, e.sender);
    EXPECT_EQ(back.call, e.call);
    EXPECT_EQ(back.reason, e.reason);
    EXPECT_EQ(back.state, State::Pending);
}

TEST(OutboxJournal, ReplayGivesTheRecordsKeptTheLinesAndTheDamage) {
    const struct {
        const char* name;
        QByteArray bytes;
        std::vector<std::uint64_t> kept;
        std::size_t lines;
        bool damaged;
        std::uint64_t lastId;
    } cases[] = {
        {"empty", "", {}, 0, false, 0},
        {"added in order", add(1) + add(2) + add(3), {1, 2, 3}, 3, false, 3},
        {"removed",
         add(1) + add(2) +
             R"({"op":"remove","id":"1"})"
             "\n",
         {2},
         3,
         false,
         2},
        {"all removed: the ids still count",
         add(4) + R"({"op":"remove","id":"4"})"
                  "\n",
         {},
         2,
         false,
         4},
        {"written twice", add(1) + add(1), {1}, 2, false, 1},
        {"removal of one never added",
         R"({"op":"remove","id":"9"})"
         "\n",
         {},
         1,
         false,
         9},
        {"cut short", add(1) + R"({"op":"add","id":"2","rec)", {1}, 1, true, 1},
        {"garbage between", add(1) + "\x01{nonsense\n" + add(2), {1, 2}, 3, true, 2},
        {"unknown state",
         add(1) + R"({"op":"state","id":"1","state":"sideways"})"
                  "\n",
         {1},
         2,
         true,
         1},
        {"unknown op",
         add(1) + R"({"op":"rename","id":"5"})"
                  "\n",
         {1},
         2,
         true,
         1},
        {"no record",
         R"({"op":"add","id":"3","state":"pending"})"
         "\n",
         {},
         1,
         true,
         0},
        {"id not a number",
         R"({"op":"remove","id":"x"})"
         "\n",
         {},
         1,
         true,
         0},
        {"re-added after its removal",
         add(1) +
             R"({"op":"remove","id":"1"})"
             "\n" +
             add(1),
         {1},
         3,
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = journal::replay(c.bytes);
        EXPECT_EQ(idsOf(read), c.kept);
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.damaged, c.damaged);
        EXPECT_EQ(read.lastId, c.lastId);
    }
}

TEST(OutboxJournal, StateLinesChangeStateAndReason) {
    const auto read = journal::replay(add(1) + add(2) +
                                      R"({"op":"state","id":"2","state":"rejected","reason":"HTTP 400: mal"})"
                                      "\n"
                                      R"({"op":"state","id":"8","state":"rejected","reason":"?"})"
                                      "\n");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].state, State::Pending);
    EXPECT_EQ(read.entries[1].state, State::Rejected);
    EXPECT_EQ(read.entries[1].reason, u("HTTP 400: mal"));
    EXPECT_FALSE(read.damaged);
}

} // namespace
} // namespace mvkl
