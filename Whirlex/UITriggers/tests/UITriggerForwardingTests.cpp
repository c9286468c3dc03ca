// Triggers that another process provides: an entitled peer registers names with the service, the
// controller lists them with their usage texts and hands each request back to the peer, whose
// answer completes it; the peer's triggers go when the peer goes, and a request still waiting for
// the peer then completes as failed.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UITriggers/WLXUIUITriggerQPCService.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"
#include "kestros/wlx/WLXSUITriggerShellLink.h"

namespace whirlex {
namespace {

using namespace kestros;

// The other process's provider: answers at once, or keeps the completion.
class RemoteProvider : public wlx::WLXSUIProvider {
public:
    explicit RemoteProvider(bool answers) : answers_(answers) {}
    // The arguments are recorded before the completion runs, so a test can check what crossed the
    // connection whichever way the provider answers.
    void requestUITrigger(wlx::WLXSUITriggerRegistration&, const std::string& name,
                          const std::optional<plist::Value>& dictionary, int64_t reason, Completion completion) override {
        names.push_back(name);
        dictionaries.push_back(dictionary);
        reasons.push_back(reason);
        // A failure with its own text: when "nope" comes back, it can be told from the errors the
        // controller or the service produce themselves.
        if (answers_) completion(false, std::string("nope"));
        else kept = std::move(completion);
    }
    std::vector<std::string> names;
    std::vector<std::optional<plist::Value>> dictionaries;
    std::vector<int64_t> reasons;
    // Holding the completion without calling it is what leaves a request pending for the test of a
    // departing peer.
    Completion kept;

private:
    bool answers_;
};

// Holds the controller, the service and the newest peer link in one process. Requests go in
// through the controller and cross the in-process transport to the peer, so each step is followed
// by drain().
class UITriggerForwardingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Must come before the service is created, so that its listener and the peers' links use
        // the same transport.
        qpc::testing::useInProcessTransport(true);
        controller_ = WLXUIUITriggerController::sharedInstance();
        service_ = WLXUIUITriggerQPCService::sharedInstance();
        drain();
    }
    void TearDown() override {
        // The link is invalidated and the queue drained while the service and the controller are
        // still held, so the peer's triggers are withdrawn before those references are dropped.
        if (link_) link_->invalidate();
        drain();
        link_.reset();
        service_.reset();
        controller_.reset();
        DeviceTest::TearDown();
    }
    // The other process: a link to the service, connecting with these entitlements.
    std::shared_ptr<wlx::WLXSUITriggerShellLink> peer(bool entitled) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitled ? plist::Value::dictionary({{wlx::WLXSUITriggerEntitlement, plist::Value(true)}})
                                         : plist::Value::dictionary({});
        // Taken up by the next client connection, so it is set before the link is created.
        qpc::testing::setNextClientIdentity(identity);
        // A second call replaces link_, and TearDown invalidates only the newest link; a test with
        // two peers has to end the first one itself.
        link_ = wlx::WLXSUITriggerShellLink::create();
        return link_;
    }
    WLXUITriggerResult fire(const std::string& name, std::optional<plist::Value> dictionary = std::nullopt,
                            int64_t reason = 0) {
        // Starts as a success with an error text, a pair no test expects, so a completion that
        // never ran cannot pass for a real answer.
        WLXUITriggerResult out{true, std::string("no completion")};
        // The callback writes to a local by reference, so the answer has to arrive within the
        // drain below. A provider that keeps its completion must not be reached through fire().
        controller_->requestUITrigger(name, dictionary, reason, [&](WLXUITriggerResult r) { out = r; });
        drain();
        return out;
    }

    std::shared_ptr<WLXUIUITriggerController> controller_;
    std::shared_ptr<WLXUIUITriggerQPCService> service_;
    std::shared_ptr<wlx::WLXSUITriggerShellLink> link_;
};

TEST_F(UITriggerForwardingTest, AnEntitledPeersTriggersAreListedAndAnsweredByThePeer) {
    auto link = peer(true);
    auto provider = std::make_shared<RemoteProvider>(true);
    link->addUIProvider(provider, "com.example.remote.a", std::string("Make an a."));
    link->addUIProvider(provider, "com.example.remote.b", std::nullopt);
    drain();
    auto listed = controller_->UIProviders();
    EXPECT_EQ(listed["com.example.remote.a"], "Make an a.");
    // Checked before the lookup below, because operator[] would insert an empty text for a missing
    // name and the comparison would then pass anyway.
    ASSERT_TRUE(listed.count("com.example.remote.b"));
    EXPECT_EQ(listed["com.example.remote.b"], "");
    EXPECT_EQ(service_->forwardedTriggerCount(), 2u);

    auto dictionary = plist::Value::dictionary({{"title", plist::Value("Review")}});
    auto r = fire("com.example.remote.a", dictionary, 4);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "nope") << "the peer's answer completes the request";
    ASSERT_EQ(provider->names, std::vector<std::string>{"com.example.remote.a"});
    // The dictionary and the reason have to reach the peer unchanged.
    EXPECT_EQ(provider->dictionaries[0], dictionary);
    EXPECT_EQ(provider->reasons[0], 4);
    EXPECT_TRUE(WLXNotificationCoordination::coordinationDisabled()) << "a forwarded trigger is a trigger";

    // Removal goes by name: the same provider still serves the first trigger, so the count drops
    // from 2 to 1 and not to 0.
    link->removeUIProvider(provider, "com.example.remote.b");
    drain();
    EXPECT_FALSE(controller_->UIProviders().count("com.example.remote.b"));
    EXPECT_EQ(service_->forwardedTriggerCount(), 1u);
}

TEST_F(UITriggerForwardingTest, ThePeersTriggersGoWithThePeer) {
    auto link = peer(true);
    auto provider = std::make_shared<RemoteProvider>(false);
    link->addUIProvider(provider, "com.example.remote.slow", std::nullopt);
    drain();
    ASSERT_TRUE(controller_->UIProviders().count("com.example.remote.slow"));
    std::optional<WLXUITriggerResult> waiting;
    // Requested directly instead of through fire(), because the answer comes only after the peer
    // has gone, and waiting must still exist then.
    controller_->requestUITrigger("com.example.remote.slow", std::nullopt, 0,
                                  [&](WLXUITriggerResult r) { waiting = r; });
    drain();
    // Shows that the request did reach the peer, so the failure below comes from the peer's going
    // and not from a request that was never delivered.
    ASSERT_EQ(provider->names.size(), 1u);
    EXPECT_FALSE(waiting) << "the peer has not answered yet";
    link->invalidate();
    drain();
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->success);
    // A request caught in flight gets the provider-gone error, while one made after the withdrawal
    // finds no provider at all and fails with the controller's own text.
    EXPECT_EQ(waiting->error, wlx::kWLXSUITriggerProviderGone);
    EXPECT_FALSE(controller_->UIProviders().count("com.example.remote.slow"));
    EXPECT_EQ(service_->forwardedTriggerCount(), 0u);
    EXPECT_EQ(fire("com.example.remote.slow").error, "UI Provider not found");
}

TEST_F(UITriggerForwardingTest, AnUnentitledPeerRegistersNothing) {
    auto link = peer(false);
    link->addUIProvider(std::make_shared<RemoteProvider>(true), "com.example.remote.x", std::nullopt);
    drain();
    EXPECT_FALSE(controller_->UIProviders().count("com.example.remote.x"));
    // The counter counts refused connections, not distinct peers. The same link is refused twice
    // in the first drain and once more when a second of test time lets it try again.
    EXPECT_EQ(service_->refusedPeers(), 2u) << "the peer takes the first cut for a restart, then waits";
    advance(std::chrono::seconds(1));
    EXPECT_EQ(service_->refusedPeers(), 3u);
    EXPECT_FALSE(controller_->UIProviders().count("com.example.remote.x"));
}

TEST_F(UITriggerForwardingTest, AMalformedRegistrationIsDropped) {
    auto identity = qpc::testing::selfIdentity();
    identity.entitlements = plist::Value::dictionary({{wlx::WLXSUITriggerEntitlement, plist::Value(true)}});
    qpc::testing::setNextClientIdentity(identity);
    // A bare connection is used because the link takes names only as strings, and this message has
    // to carry the integer 7 under kName. The peer is entitled, so the drop is due to the content
    // alone.
    auto client = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
    qpc::qpc_connection_set_event_handler(client, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(client);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "kRequest", "kRegisterUIProvider");
    qpc::qpc_dictionary_set_int64(m, "kName", 7);
    qpc::qpc_connection_send_message(client, m);
    drain();
    EXPECT_EQ(service_->forwardedTriggerCount(), 0u);
    EXPECT_TRUE(logs().contains("dropping a registration")) << "logged, not kept";
    qpc::qpc_connection_cancel(client);
    drain();
}

TEST_F(UITriggerForwardingTest, APeerHoldsAtMostItsShareOfTriggers) {
    auto link = peer(true);
    auto provider = std::make_shared<RemoteProvider>(true);
    // The bound is inclusive, so one registration more than the limit is sent, and the last one is
    // the one refused.
    for (size_t i = 0; i <= WLXUIUITriggerQPCService::kMaxTriggersPerPeer; ++i)
        link->addUIProvider(provider, "com.example.remote." + std::to_string(i), std::nullopt);
    drain();
    EXPECT_EQ(service_->forwardedTriggerCount(), WLXUIUITriggerQPCService::kMaxTriggersPerPeer);
    // This literal name has to match the last index of the loop. With a limit of 256, the names 0
    // to 255 are held and 256 is one too many; a changed limit needs a changed name here.
    EXPECT_FALSE(controller_->UIProviders().count("com.example.remote.256"));
    EXPECT_TRUE(logs().contains("too many triggers"));
    // The peer is at its limit here, so this shows that the limit is not applied to a name the
    // peer already holds: the usage text is replaced and no extra place is needed.
    link->addUIProvider(provider, "com.example.remote.0", std::string("again"));
    drain();
    EXPECT_EQ(controller_->UIProviders()["com.example.remote.0"], "again") << "a name it holds may be registered again";
}

// A shell trigger keeps its own provider: a peer registering the same name is refused, so the
// trigger still works after the peer went. A name another peer holds may move to a new peer.
TEST_F(UITriggerForwardingTest, APeerCannotTakeOverTheShellsOwnTrigger) {
    auto shellProvider = std::make_shared<RemoteProvider>(true);
    // Registered with the controller directly and not through the service, which makes it the
    // shell's own trigger and keeps it out of the forwarded count.
    controller_->addUIProvider(shellProvider, "com.quillon.whirlex.clock", std::string("The clock."));
    drain();
    auto link = peer(true);
    auto provider = std::make_shared<RemoteProvider>(true);
    link->addUIProvider(provider, "com.quillon.whirlex.clock", std::string("Mine now."));
    link->addUIProvider(provider, "com.example.remote.moving", std::nullopt);
    drain();
    EXPECT_EQ(controller_->UIProviders()["com.quillon.whirlex.clock"], "The clock.");
    // Only the moving name counts; the refused clock name adds nothing, and the refusal does not
    // cost the peer its other registration.
    EXPECT_EQ(service_->forwardedTriggerCount(), 1u);
    EXPECT_TRUE(logs().contains("the shell provides this trigger"));
    // The listing alone would not prove who answers, so the trigger is fired and both providers'
    // records are compared.
    fire("com.quillon.whirlex.clock");
    EXPECT_EQ(shellProvider->names.size(), 1u);
    EXPECT_TRUE(provider->names.empty());

    // A second peer (the same program started again) takes over the first peer's name.
    auto first = link_;
    auto second = peer(true);
    auto secondProvider = std::make_shared<RemoteProvider>(true);
    second->addUIProvider(secondProvider, "com.example.remote.moving", std::string("Moved."));
    drain();
    EXPECT_EQ(controller_->UIProviders()["com.example.remote.moving"], "Moved.");
    // The first peer registered this name but no longer holds it. Its going may withdraw only what
    // it still holds, or the second peer's trigger would vanish with it.
    first->invalidate();
    drain();
    EXPECT_EQ(controller_->UIProviders()["com.example.remote.moving"], "Moved.") << "the first peer's going leaves it";
    fire("com.quillon.whirlex.clock");
    EXPECT_EQ(shellProvider->names.size(), 2u) << "the shell's trigger outlives the peers";
}

}  // namespace
}  // namespace whirlex
