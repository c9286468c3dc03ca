// The HTTP command driver's whole wire against the https entitlement server on loopback.
#include "Telvane/Source/Entitlements/tests/HttpCommandDriverTestFixture.h"
#include "kestros/root/Root.h"
#include "kestros/testing/EntitlementServer.h"

namespace entitlements::driver_tests {
namespace {

using namespace std::chrono_literals;

class HttpCommandDriverWireTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(HttpCommandDriverWireTest, PostsGzipJsonWithProtocolHeadersAndParsesTheAnswer) {
    kestros::testing::EntitlementServer server({kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
    ASSERT_TRUE(server.ok());
    server.setEntitlementStatus("VoWiFi", 6101);
    writeCarrierSettings(Value::dictionary({{"ServerAddress", Value(std::string(server.url()))},
                                            {"ProtocolVersion", Value(std::string("2"))},
                                            {"UserAgent", Value(std::string("Telvane/$version"))}}));
    auto client = std::make_shared<RecordingClient>();
    auto driver = HttpCommandDriver::create(kDriverContextCell, 1);
    driver->setClient(client);
    driver->start();
    driver->setUniqueIds("u-1", "");
    driver->wifiAvailabilityChanged(true);
    driver->queryEntitlements(mask({7}));
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    {
        // The answer comes back on the driver's queue (a bounded wait for another thread).
        std::unique_lock<std::mutex> lock(client->r->mutex);
        client->r->changed.wait_for(lock, 20s, [&] { return !client->r->queries.empty(); });
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].bodyWasGzip);
    EXPECT_EQ(requests[0].header("x-protocol-version"), "2");
    EXPECT_EQ(requests[0].header("User-Agent"), "Telvane/2.0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    auto body = testing::parseJson(requests[0].body);
    EXPECT_EQ(body[0]["action-name"], "getEntitlement");
    ASSERT_EQ(client->r->queries.size(), 1u);
    EXPECT_EQ(client->r->queries[0].getStatus(7), Forbidden);
    driver.reset();
    EXPECT_TRUE(fku::Http::HttpRequest::waitForWorkersForTests(20s));
}

}  // namespace
}  // namespace entitlements::driver_tests
