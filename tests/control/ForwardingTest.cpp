#include "control/SettingsBridge.h"
#include "link/RecordHandler.h"
#include "link/SenderFilter.h"
#include "service/BalloonSink.h"
#include "service/HttpClient.h"
#include "service/QsoUpload.h"
#include "settings/SharedSettings.h"
#include "support/LoopbackHttpServer.h"
#include "support/UdpSender.h"
#include "support/UploadFakes.h"
#include "support/WaitableBalloon.h"
#include "udp/UdpListener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace mvkl {
namespace {

namespace asio = boost::asio;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using test::UdpSender;

using test::NoMemo;

// The whole way: a datagram from the logging software, the POST the logbook
// receives, the balloon the user sees.
TEST(Forwarding, DatagramBecomesThePostAndTheBalloon) {
    LoopbackHttpServer logbook;
    SharedSettings settings;
    settings.setText(SettingField::Servidor, QString::fromStdString(logbook.hostPort()));
    settings.setText(SettingField::Indicativo, "EA4ABC");
    settings.setText(SettingField::ClaveApi, "k\"1");
    settings.setText(SettingField::Profile, "7");
    settings.setText(SettingField::Operador, "EA4XYZ");
    settings.setText(SettingField::Server, "127.0.0.1");

    HttpClient http;
    NoMemo memo;
    SettingsBridge bridge(settings);
    QsoUpload upload(http, bridge, memo);
    test::WaitableBalloon balloon;
    SenderFilter senders;
    RecordHandler handler(bridge, upload, balloon, senders);
    UdpListener listener([&](const QByteArray& data, const asio::ip::udp::endpoint& sender) {
        handler.IdUDPServer1UDPRead(data, sender);
    });
    listener.start(0);

    logbook.enqueue(ScriptedAnswer{.bytes = test::httpAnswer(201, "{\"status\":\"created\"}"), .closeAfter = true});
    logbook.enqueue(ScriptedAnswer{.bytes = test::httpAnswer(400, "created"), .closeAfter = true});

    UdpSender sender(asio::ip::address_v4::loopback(), listener.port());
    // The name comes in Windows-1252, as many loggers send it.
    sender.send("<call:4>ea1x<band:3>20m<name:4>Pe\xf1"
                "a<eor>");
    ASSERT_EQ(balloon.waitFor(1).size(), 1u);
    sender.send("<call:4>ea1y<eor>");
    const auto texts = balloon.waitFor(2);

    const auto requests = logbook.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string body = "{\"key\": \"k\\\"1\",\"station_profile_id\": \"7\",\"type\": \"adif\",\"string\": "
                             "\"<call:4>ea1x<band:3>20m<name:4>Pe\xc3\xb1"
                             "a<operator:6>EA4XYZ<eor>\"}";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/EA4ABC/index.php/api/qso");
    EXPECT_EQ(requests[0].version, 10);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_NE(requests[0].head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);

    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "QSO enviado correctamente...\r\nIndicativo: EA1X\r\nBanda: 20M");
    EXPECT_EQ(texts[1], "No se ha podido enviar el QSO...");
}

} // namespace
} // namespace mvkl
