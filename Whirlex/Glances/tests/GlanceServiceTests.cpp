// The glance service as a client reaches it: who is served, and each call passed on to the
// glance manager or the glance alert provider.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServiceServer.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
using kestros::plist::Value;
namespace qpc = kestros::qpc;
namespace wlx = kestros::wlx;
using I = wlx::WLXSGlanceServiceServerExportedInterface;

// Runs the service and its clients in one process. SetUp puts an active lunch glance and an
// inactive tea glance on disk, then fetches the shared server and manager. Tests send a call
// through connect()'s proxy, run drain(), and then look at the reply or at the manager, alert
// provider or factory behind the service.
class GlanceServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Chosen before the server is fetched or a client connects, so both ends use the same
        // transport.
        qpc::testing::useInProcessTransport(true);
        wlx::GlanceDefinition lunch;
        lunch.glanceIdentifier = "com.example.lunch|lunchGlance";
        lunch.glanceBundleIdentifier = "com.example.lunch";
        lunch.appGlanceIdentifier = "lunchGlance";
        lunch.name = "Lunch";
        lunch.active = true;
        // Copies the name and the active flag too, so active has to be cleared again below.
        // Neither glance sets an install state here, which lets a later test change it to 1 and
        // see the effect.
        auto off = lunch;
        off.glanceIdentifier = "com.example.tea|teaGlance";
        off.glanceBundleIdentifier = "com.example.tea";
        off.appGlanceIdentifier = "teaGlance";
        off.active = false;
        auto path = kestros::root::path(wlx::kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, wlx::GlanceSettings{{lunch, off}, ""}.toValue(), kestros::plist::Format::Xml));
        factory = std::make_shared<TableGlanceFactory>();
        // The table knows the lunch bundle alone, with two capability flags combined by a bitwise
        // or. The preheat test depends on the first flag.
        factory->known = {{"com.example.lunch", WUISGlanceServiceViewController::kPreheat |
                                                    WUISGlanceServiceViewController::kBriselIdentifier}};
        server = WLXGlanceServiceServer::sharedInstance();
        manager = WLXGlanceManager::sharedInstance();
        // The factory must be in place before drain(), because tests expect the lunch controller
        // to have been made by the time SetUp ends.
        manager->setGlanceFactory(factory);
        drain();
    }
    // Closes what the tests left open and lets the closing run before the base class tears down. A
    // connection the test has already invalidated is still in the list and is invalidated again.
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    // With nullopt the client has no entitlement key at all; otherwise the key is present with the
    // given value, even if that is false or a string.
    qpc::ObjectConnection::Ptr connect(std::optional<Value> entitlement) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.entitlements = entitlement ? Value::dictionary({{wlx::kWLXSGlanceServiceEntitlement, *entitlement}})
                                      : Value::dictionary({});
        // Applies to the next client, so it has to come before the connection is created.
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSGlanceServiceName);
        c->setRemoteObjectInterface(wlx::WLXSGlanceServiceInterface());
        c->resume();
        connections.push_back(c);
        return c;
    }
    // Empty means no reply came, which is how a refused client shows up; otherwise the result is
    // the service's answer. The handler writes to a local by reference, so drain() has to deliver
    // the reply before this returns.
    std::optional<bool> askMaximum(const qpc::ObjectConnection::Ptr& c) {
        std::optional<bool> got;
        c->remoteObjectProxy<I>().call<&I::hasMaximumNumberOfActiveGlances>([&](bool b) { got = b; });
        drain();
        return got;
    }
    std::shared_ptr<TableGlanceFactory> factory;
    std::shared_ptr<WLXGlanceServiceServer> server;
    std::shared_ptr<WLXGlanceManager> manager;
    std::vector<qpc::ObjectConnection::Ptr> connections;
};

// The value of the entitlement matters, not just its presence: true and the integer 1 are served,
// while a missing key, false and the string "true" are refused.
TEST_F(GlanceServiceTest, OnlyEntitledClientsAreServed) {
    struct Case {
        std::optional<Value> entitlement;
        bool served;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, false},
                                           {Value(false), false},
                                           {Value(std::string("true")), false},
                                           {Value(true), true},
                                           {Value(int64_t(1)), true}}) {
        // Drops the refusal logged by an earlier case, which would otherwise satisfy the check for
        // this one.
        logs().clear();
        auto connection = connect(c.entitlement);
        EXPECT_EQ(askMaximum(connection).has_value(), c.served);
        EXPECT_EQ(logs().contains("Entitlement \"com.quillon.whirlex.glanceservice\" required to use the glance service."),
                  !c.served);
    }
    // Of the five clients, the two served ones are still open, because the fixture holds their
    // connections. The three refused ones are not counted.
    EXPECT_EQ(server->clientConnectionCount(), 2u);
}

TEST_F(GlanceServiceTest, AGoneClientIsForgottenAndANewOneIsServed) {
    auto first = connect(Value(true));
    // Tests that an answer came, not that it was true. The later comparison with false is
    // stricter: an empty optional is not equal to false, so it needs a reply as well.
    ASSERT_TRUE(askMaximum(first));
    EXPECT_EQ(server->clientConnectionCount(), 1u);
    first->invalidate();
    drain();
    EXPECT_EQ(server->clientConnectionCount(), 0u);
    auto second = connect(Value(true));
    EXPECT_EQ(askMaximum(second), false);
    EXPECT_EQ(server->clientConnectionCount(), 1u);
}

TEST_F(GlanceServiceTest, QueriesAndInstallStatesReachTheGlanceManager) {
    auto c = connect(Value(true));
    auto proxy = c->remoteObjectProxy<I>();
    std::vector<bool> active;
    proxy.call<&I::isVantleKitGlanceWithIdentifierActive>(std::string("lunchGlance"), [&](bool b) { active.push_back(b); });
    proxy.call<&I::isVantleKitGlanceWithIdentifierActive>(std::string("teaGlance"), [&](bool b) { active.push_back(b); });
    drain();
    EXPECT_EQ(active, (std::vector<bool>{true, false}));
    // Two glances are in the settings, but the manager lists just the active one, so index 0 is
    // lunch.
    ASSERT_EQ(manager->glances().size(), 1u);
    auto lunch = manager->glances()[0];
    // This call has no reply, so the test drains and inspects the glance. The pointer taken above
    // sees the change, which shows that the same glance object is updated and its view controller
    // becomes the installing one.
    proxy.call<&I::updateInstallStateForVantleKitGlanceWithIdentifier>(std::string("lunchGlance"), uint64_t(1));
    drain();
    EXPECT_EQ(lunch->installState(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXGlanceInstallingViewController>(lunch->viewController()));
}

// Follows one alert from request to removal, with the backlight turned on and the provider
// registered before the first display call. Success is checked in the client's answer, in the
// provider's list and in the glance's host, whose active wrapper must name the alert requester.
TEST_F(GlanceServiceTest, AClientShowsAndDismissesAnAppGlanceAsAnAlert) {
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    auto alerts = WLXGlanceAlertProvider::sharedGlanceAlertProvider();
    WLXAlertManager::sharedInstance()->registerAlertProvider(alerts);
    auto c = connect(Value(true));
    auto proxy = c->remoteObjectProxy<I>();
    std::vector<std::pair<bool, std::optional<kestros::Error>>> answers;
    // Both display calls share this handler, so answers are told apart by order: index 0 is the
    // unknown glance and index 1 is lunch.
    auto keep = [&](bool shown, Value error) { answers.emplace_back(shown, wlx::WLXSGlanceServiceDecodeError(error)); };
    proxy.call<&I::displayGlanceWithVantleKitIdentifier>(std::string("nobodyGlance"), keep);
    proxy.call<&I::displayGlanceWithVantleKitIdentifier>(std::string("lunchGlance"), keep);
    drain();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].first);
    ASSERT_TRUE(answers[0].second);
    EXPECT_TRUE(answers[0].second->is("com.quillon.Whirlex", 1));
    EXPECT_EQ(answers[0].second->localizedDescription(), "Could not find glance for VantleKit identifier nobodyGlance");
    EXPECT_TRUE(answers[1].first);
    EXPECT_FALSE(answers[1].second);
    EXPECT_EQ(alerts->shownGlanceIdentifiers(), std::vector<std::string>{"com.example.lunch|lunchGlance"});
    auto host = manager->glanceHostManagerForGlance(*manager->glances()[0]);
    ASSERT_TRUE(host && host->activeWrapperViewController());
    EXPECT_EQ(host->activeWrapperViewController()->requester(), kWLXGlanceAlertRequester);

    // Dismissing a glance that is not showing must leave the lunch alert alone, so the count stays
    // at 1.
    proxy.call<&I::dismissGlanceWithVantleKitIdentifier>(std::string("teaGlance"));
    drain();
    EXPECT_EQ(alerts->shownGlanceIdentifiers().size(), 1u);
    proxy.call<&I::dismissGlanceWithVantleKitIdentifier>(std::string("lunchGlance"));
    drain();
    // The dismissal is given two seconds to finish, then a second drain runs what became due,
    // before the list and the host are expected to be empty.
    advance(std::chrono::seconds(2));
    drain();
    EXPECT_TRUE(alerts->shownGlanceIdentifiers().empty());
    EXPECT_FALSE(host->activeWrapperViewController());
}

// Preheating is all or nothing. Lunch comes first in the list, yet its count stays 0, so the
// identifiers must be checked before any controller is warmed. The second request drops teaGlance
// and the count goes to 1, which shows that the missing name was what held it back.
TEST_F(GlanceServiceTest, APreheatNamingAMissingGlanceWarmsNothing) {
    auto c = connect(Value(true));
    auto proxy = c->remoteObjectProxy<I>();
    // Guards the index below and confirms that SetUp produced one controller, the one whose
    // preheat count is watched.
    ASSERT_EQ(factory->made.size(), 1u);
    auto vc = factory->made[0];
    std::vector<std::pair<bool, std::optional<kestros::Error>>> answers;
    auto keep = [&](bool ok, Value error) { answers.emplace_back(ok, wlx::WLXSGlanceServiceDecodeError(error)); };
    proxy.call<&I::preheatGlanceWithVantleKitIdentifiers>(std::vector<std::string>{"lunchGlance", "teaGlance"}, keep);
    drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].first);
    ASSERT_TRUE(answers[0].second);
    EXPECT_TRUE(answers[0].second->is("com.quillon.Whirlex.glancemanager", 1));
    EXPECT_EQ(answers[0].second->localizedDescription(), "Glance with VantleKit identifier teaGlance does not exist");
    EXPECT_EQ(vc->preheats, 0);
    proxy.call<&I::preheatGlanceWithVantleKitIdentifiers>(std::vector<std::string>{"lunchGlance"}, keep);
    drain();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].first);
    EXPECT_FALSE(answers[1].second);
    EXPECT_EQ(vc->preheats, 1);
}

}  // namespace
}  // namespace whirlex
