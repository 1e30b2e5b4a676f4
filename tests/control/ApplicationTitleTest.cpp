#include "control/ApplicationTitle.h"

#include "support/ControlFakes.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

TEST(ApplicationTitle, MadeFromTheExecutablesName) {
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/mvkl", "mvkl"}, // the first character stays as it is
        {"/usr/local/bin/MVKL", "Mvkl"},
        {"/opt/x.y/MVKL.exe", "Mvkl"}, // a dot in a folder counts for nothing
        {"mvkl.tar.gz", "mvkl"},       // cut before the first dot
        {"/home/u/mvKLink-2", "mvklink-2"},
        {"/home/u/ÑANDÚ", "Ñandú"},
        {"/home/u/.hidden", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(applicationTitle(path), title) << path.toStdString();
}

} // namespace
} // namespace mvkl
