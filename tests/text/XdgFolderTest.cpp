#include "text/XdgFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace mvkl {
namespace {

constexpr const char* kVariable = "MVKL_TEST_XDG_HOME";

TEST(XdgFolder, AbsoluteValueElseTheFolderUnderHome) {
    const QString home = QDir::homePath();
    const struct {
        std::optional<QByteArray> value; // unset when empty
        QString fallback;
        QString expected;
    } cases[] = {
        {QByteArray("/tmp/cfg"), ".config", "/tmp/cfg"},
        {QByteArray("/tmp/cfg/"), ".config", "/tmp/cfg"},
        {QByteArray("/tmp//a/../cfg"), ".config", "/tmp/cfg"},
        {QByteArray("relative/cfg"), ".config", home + "/.config"},
        {QByteArray("~/cfg"), ".config", home + "/.config"},
        {QByteArray(""), ".local/state", home + "/.local/state"},
        {std::nullopt, ".local/state", home + "/.local/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)").toStdString());
        if (c.value)
            qputenv(kVariable, *c.value);
        else
            qunsetenv(kVariable);
        EXPECT_EQ(xdgBaseFolder(kVariable, c.fallback), c.expected);
    }
    qunsetenv(kVariable);
}

} // namespace
} // namespace mvkl
