#include "control/ApplicationErrors.h"

#include "support/ControlFakes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mvkl {
namespace {

TEST(ApplicationErrors, FullStopAddedWhenTheLastCharacterLiesAboveIt) {
    const std::pair<QString, QString> cases[] = {
        {"abc", "abc."},
        {"Line: 3", "Line: 3."},
        {"Failed to set data for 'servidor'", "Failed to set data for 'servidor'"}, // "'" lies below "."
        {"Node \"auth\" not found", "Node \"auth\" not found."},
        {"ya termina.", "ya termina."},
        {"...", "..."},
        {"a-", "a-"},  // just below "."
        {"a/", "a/."}, // just above
        {"fin!", "fin!"},
        {"línea\r\n", "línea\r\n"},
        {"conexión", "conexión."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorDialogText(message), shown);
}

TEST(ApplicationErrors, HandlerShowsTheUtf8MessageAndTheProgramRunsOn) {
    test::RecordedMessages messages;
    EXPECT_FALSE(runGuarded(messages, [] { throw std::runtime_error("No se pudo leer 'año'"); }));
    EXPECT_FALSE(runGuarded(messages, [] { throw std::invalid_argument("conexión"); }));
    EXPECT_TRUE(runGuarded(messages, [] {}));
    EXPECT_EQ(messages.shown, QStringList({"error: No se pudo leer 'año'", "error: conexión."}));
}

} // namespace
} // namespace mvkl
