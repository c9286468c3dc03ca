// The assistant's context providers and its entitled launch listener.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace kestros::qpc;

struct Provider : WUISVeloraContextProvider {
    explicit Provider(std::string n) : name(std::move(n)) {}
    std::optional<std::string> createVeloraContext() override { return name; }
    std::string name;
};

class VeloraTest : public kestros::testing::DeviceTest {};

TEST_F(VeloraTest, RemovingAProviderDropsThoseAboveItAndAStrangerRemovesNothing) {
    auto m = WLXVeloraContextManager::sharedInstance();
    auto clock = std::make_shared<Provider>("clock"), alert = std::make_shared<Provider>("alert"),
         sheet = std::make_shared<Provider>("sheet"), stranger = std::make_shared<Provider>("x");
    m->addContextProvider(clock);
    m->addContextProvider(alert);
    m->addContextProvider(alert);  // no duplicate
    m->addContextProvider(sheet);
    m->addContextProvider(nullptr);
    EXPECT_EQ(m->contexts(), (std::vector<std::string>{"sheet", "alert", "clock"}));
    m->removeContextProvider(stranger);
    EXPECT_EQ(m->providerCount(), 3u);
    m->removeContextProvider(alert);
    EXPECT_EQ(m->contexts(), std::vector<std::string>{"clock"});
}

class VeloraListenerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    qpc_object_t launch(bool entitled, const std::string& bundleId, bool frontmost, bool withTask = true) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitled ? plist::Value::dictionary({{wlx::WLXSVeloraLaunchEntitlement, plist::Value(true)}})
                                         : plist::Value::dictionary({});
        qpc::testing::setNextClientIdentity(identity);
        auto client = qpc_connection_create_mach_service(wlx::WLXSVeloraMachServiceName, nullptr, 0);
        qpc_connection_set_event_handler(client, [](qpc_object_t) {});
        qpc_connection_resume(client);
        wlx::WLXSVeloraLaunchOptions options;
        options.bundleIdentifier = bundleId;
        options.makeFrontmost = frontmost;
        auto bytes = *options.archived();
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, wlx::kWLXSVeloraMessageTypeKey, wlx::kWLXSVeloraLaunchAppMessageType);
        qpc_dictionary_set_data(m, wlx::kWLXSVeloraLaunchOptionsKey, bytes.data(), bytes.size());
        if (withTask) qpc_dictionary_set_string(m, wlx::kWLXSVeloraTaskKey, "open maps");
        qpc_object_t reply;
        qpc_connection_send_message_with_reply(client, m, nullptr, [&](qpc_object_t r) { reply = r; });
        drain();
        qpc_connection_cancel(client);
        drain();
        return reply;
    }
};

TEST_F(VeloraListenerTest, EntitledLaunchReachesTheLauncherAndUnknownBundlesAnswerTwo) {
    std::vector<std::string> launched;
    WLXVeloraServicesHandler::setLauncher([&](const std::string& id, bool front, std::function<void(int64_t)> done) {
        if (id != "com.quillon.maps") return false;
        launched.push_back(id + (front ? " front" : " background"));
        done(0);
        return true;
    });
    auto handler = WLXVeloraServicesHandler::sharedHandler();
    drain();
    auto r = launch(true, "com.quillon.maps", false);
    ASSERT_TRUE(r && qpc_get_type(r) == QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(qpc_dictionary_get_bool(r, wlx::kWLXSVeloraLaunchAppSuccessKey));
    EXPECT_EQ(launched, std::vector<std::string>{"com.quillon.maps background"});
    r = launch(true, "com.unknown", true);
    ASSERT_TRUE(r && qpc_get_type(r) == QPC_TYPE_DICTIONARY);
    EXPECT_FALSE(qpc_dictionary_get_bool(r, wlx::kWLXSVeloraLaunchAppSuccessKey));
    EXPECT_EQ(qpc_dictionary_get_int64(r, wlx::kWLXSVeloraLaunchAppErrorCodeKey), 2);
    r = launch(true, "com.quillon.maps", true, false);  // no task
    EXPECT_EQ(qpc_dictionary_get_int64(r, wlx::kWLXSVeloraLaunchAppErrorCodeKey), 2);
    WLXVeloraServicesHandler::setLauncher(nullptr);
}

TEST_F(VeloraListenerTest, PeersWithoutTheEntitlementAreRefused) {
    int calls = 0;
    WLXVeloraServicesHandler::setLauncher([&](const std::string&, bool, std::function<void(int64_t)>) {
        ++calls;
        return false;
    });
    auto handler = WLXVeloraServicesHandler::sharedHandler();
    drain();
    auto r = launch(false, "com.quillon.maps", true);
    EXPECT_TRUE(!r || qpc_get_type(r) != QPC_TYPE_DICTIONARY);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(handler->refusedPeers(), 1u);
    WLXVeloraServicesHandler::setLauncher(nullptr);
}

}  // namespace
}  // namespace whirlex
