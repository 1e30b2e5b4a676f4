#include "control/LinkServices.h"

#include "link/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "settings/SharedSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/UdpSender.h"
#include "support/WaitableBalloon.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedAnswer;

class LastBody : public BodyCopySink {
public:
    void setBodyCopy(const QString& body) override {
        std::lock_guard lock(m_mutex);
        m_body = body;
    }

private:
    std::mutex m_mutex;
    QString m_body;
};

// The real wiring: uploads on the listener's threads and key checks on this
// (the window's) thread share one HTTP client and the window's settings.
// Under ThreadSanitizer this is the check that the sharing is sound. (The
// fields are not edited meanwhile: Qt's own library is not instrumented, so
// a text freed there after another thread dropped its copy would be reported
// falsely.)
TEST(LinkServices, UploadsAndKeyChecksShareTheClientSafely) {
    LoopbackHttpServer logbook;
    logbook.setResponder([](const test::RecordedRequest& request) {
        if (request.method == "GET")
            return ScriptedAnswer{
                .bytes = test::httpAnswer(200, "<auth><status>valid</status></auth>", "Content-Type: text/xml\r\n")};
        return ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true};
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    SharedSettings fields;
    fields.setText(SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
    fields.setText(SettingField::Indicativo, "EA4ABC");
    fields.setText(SettingField::ClaveApi, "k1");
    fields.setText(SettingField::Profile, "7");
    fields.setText(SettingField::Operador, "EA4XYZ");
    LastBody memo;
    test::WaitableBalloon balloon;
    LinkServices link(fields, memo, balloon, dir.filePath("MVKLink.reg"));

    link.startListener(0);
    ASSERT_TRUE(link.listenerRunning());
    link.openDocument();

    constexpr int kRecords = 20;
    test::UdpSender sender(boost::asio::ip::address_v4::loopback(), link.listenerPort());
    std::atomic<bool> sending{true};
    std::thread logger([&] {
        for (int i = 0; i < kRecords; ++i)
            sender.send("<call:4>ea1x<band:3>20m<eor>");
        sending = false;
    });
    int checks = 0;
    while ((sending || checks < 3) && checks < 50) {
        EXPECT_EQ(link.conecta(QString::fromStdString(logbook.hostPort()), "EA4ABC", "k1"), "valid");
        ++checks;
    }
    logger.join();

    const auto texts = balloon.waitFor(kRecords);
    link.stopListener();
    link.closeDocument();
    ASSERT_EQ(texts.size(), std::size_t(kRecords));
    for (const QString& text : texts)
        EXPECT_TRUE(text.startsWith("QSO enviado correctamente...")) << text.toStdString();
}

} // namespace
} // namespace mvkl
