#include "settings/Scrambler.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvkl {
namespace {

std::vector<char16_t> units(const QString& text) {
    return {text.utf16(), text.utf16() + text.size()};
}

QString fromUnits(std::vector<char16_t> u) {
    return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

TEST(Scrambler, MatchesTheGeneratorByteForByte) {
    // Worked out by hand from state = state * 134775813 + 1, draw = state >> 24.
    struct Case {
        QString input;
        std::int32_t seed;
        std::vector<char16_t> expected;
    };
    const std::vector<Case> cases = {
        {QString(8, QChar(0)), 1963, {0x99, 0xab, 0x4a, 0x47, 0xfc, 0xce, 0x55, 0x42}},
        {QStringLiteral("ABC123xyz"), 1963, {0xd8, 0xe9, 0x09, 0x76, 0xce, 0xfd, 0x2d, 0x3b, 0x3e}},
        {QString(4, QChar(0)), -1, {0xf7, 0x33, 0x84, 0x21}},
        {QString(4, QChar(0)), 0, {0x00, 0x08, 0xdc, 0x33}},
        {QString(), 1963, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units(encriptar(c.input, c.seed)), c.expected) << c.input.toStdString() << " seed " << c.seed;
        EXPECT_EQ(units(desencriptar(c.input, c.seed)), c.expected) << c.input.toStdString() << " seed " << c.seed;
    }
}

TEST(Scrambler, SecondPassRestoresEveryByteText) {
    QString all;
    for (char16_t u = 0; u <= 0xFF; ++u)
        all.append(QChar(u));
    for (std::int32_t seed : {1963, 0, -1, 0x7fffffff}) {
        const QString scrambled = encriptar(all, seed);
        ASSERT_EQ(scrambled.size(), all.size());
        EXPECT_NE(scrambled, all);
        EXPECT_EQ(desencriptar(scrambled, seed), all);
    }
}

TEST(Scrambler, OnlyTheLowByteOfEachUnitCounts) {
    const std::int32_t seed = scrambleSeed();
    EXPECT_EQ(encriptar(QStringLiteral("a\u20ACb"), seed), encriptar(QStringLiteral("a\u00ACb"), seed));
    EXPECT_EQ(desencriptar(encriptar(QStringLiteral("\u20AC"), seed), seed), QStringLiteral("\u00AC"));

    // A surrogate pair is two units, each scrambled on its own low byte.
    const QString pair = QStringLiteral("\U0001F600"); // D83D DE00
    ASSERT_EQ(pair.size(), 2);
    EXPECT_EQ(encriptar(pair, seed), encriptar(fromUnits({0x3D, 0x00}), seed));
    for (QChar unit : encriptar(QStringLiteral("\uFFFF\u0100\U0001F600"), seed))
        EXPECT_LE(unit.unicode(), 0xFF);
}

TEST(Scrambler, KeepsAUnitThatScramblesToNul) {
    const std::int32_t seed = scrambleSeed();
    // The third draw, XORed with itself, gives U+0000 at that position.
    const QChar third = encriptar(QString(3, QChar(0)), seed).at(2);
    const QString key = QStringLiteral("ab") + third + QStringLiteral("cd");
    const QString scrambled = encriptar(key, seed);
    ASSERT_EQ(scrambled.size(), 5);
    EXPECT_EQ(scrambled.at(2), QChar(0));
    EXPECT_EQ(desencriptar(scrambled, seed), key);
}

TEST(Scrambler, SeedIsTheSameInEveryBuild) {
    // Keys stored by one build must unscramble in the next.
    EXPECT_EQ(scrambleSeed(), 1963);
}

} // namespace
} // namespace mvkl
