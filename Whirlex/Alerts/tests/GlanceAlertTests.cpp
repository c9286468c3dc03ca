// Glances shown as alerts: by glance identifier, bundle identifier or wrist-app kit identifier,
// through the UI triggers and the glance service, with the alert manager's answer, and the
// glance policy against other alerts.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXGlanceAlertProvider.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceServiceServer.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace ui = kestros::ui;
namespace wlx = kestros::wlx;
namespace qpc = kestros::qpc;

// These must stay equal to the identifiers SetUp writes into the settings, since the tests both
// ask for glances by them and compare them with what shownGlanceIdentifiers() returns.
constexpr const char* kLunch = "com.example.lunch|lunchGlance";
constexpr const char* kTea = "com.example.tea|teaGlance";

// Holds what one show request reported. The defaults mean failure without an error, so a request
// that never answered fails a test that expects success as well as one that expects an error.
struct Answer {
    bool ok = false;
    std::optional<kestros::Error> error;
};

// The incoming alert decides before the existing one does. A glance alert arriving over another
// glance alert gets Displace, although a glance alert already up gives Above to a bulletin or the
// lock screen. A pair without a glance alert is left Unspecified.
TEST(GlanceAlertPolicyTest, TheGlanceAlertDisplacesWhatIsUpAndWhatComesLaterGoesOverIt) {
    GlanceAlertPolicy policy;
    struct Case {
        const char* existing;
        const char* incoming;
        int rule;
    } cases[] = {
        {"com.quillon.whirlex.bulletin.alert", kWLXGlanceAlertServiceName, ui::WUISAlertPresentationRuleDisplace},
        {kWLXGlanceAlertServiceName, kWLXGlanceAlertServiceName, ui::WUISAlertPresentationRuleDisplace},
        {kWLXGlanceAlertServiceName, "com.quillon.whirlex.bulletin.alert", ui::WUISAlertPresentationRuleAbove},
        {kWLXGlanceAlertServiceName, "com.quillon.whirlex.lockscreen", ui::WUISAlertPresentationRuleAbove},
        {"com.quillon.whirlex.lockscreen", "com.quillon.whirlex.bulletin.alert", ui::WUISAlertPresentationRuleUnspecified},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.existing) + " / " + c.incoming);
        ui::WUISAlertItem existing(c.existing), incoming(c.incoming);
        // The claim has to agree with the rule, so its expected value is derived from it: the
        // bulletin over the lock screen is Unspecified and expects false, while the other four
        // pairs expect true.
        EXPECT_EQ(policy.hasPresentationRuleForExistingAlertItem(existing, incoming),
                  c.rule != ui::WUISAlertPresentationRuleUnspecified);
        EXPECT_EQ(policy.presentationRuleForExistingAlertItem(existing, incoming), c.rule);
    }
}

// Puts two glances in the settings, lunch and tea, and connects the shared glance manager, alert
// manager and provider. The tests then ask the provider for a glance and check three places for
// the outcome: the manager's list of alerts, the provider's entries and the glance's host.
class GlanceAlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The kit identifier triggers open a connection to the glance service. With the transport
        // kept in this process they reach the server whose connections the tests count.
        qpc::testing::useInProcessTransport(true);
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        wlx::GlanceDefinition lunch;
        lunch.glanceIdentifier = kLunch;
        lunch.glanceBundleIdentifier = "com.example.lunch";
        lunch.appBundleIdentifier = "com.example.lunchapp";
        lunch.appGlanceIdentifier = "lunchGlance";
        lunch.name = "Lunch";
        lunch.active = true;
        // Tea starts as a copy so that it is active too. The four identifiers and the name are
        // then replaced, because the lookups by bundle and by kit identifier need values that
        // differ between the two glances.
        auto tea = lunch;
        tea.glanceIdentifier = kTea;
        tea.glanceBundleIdentifier = "com.example.tea";
        tea.appBundleIdentifier = "com.example.teaapp";
        tea.appGlanceIdentifier = "teaGlance";
        tea.name = "Tea";
        auto path = kestros::root::path(wlx::kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        // The definitions are on disk before this fixture asks for the glance manager below. A
        // failed write returns from SetUp here with the shared pointers still null, and the test
        // framework then skips the test body.
        ASSERT_TRUE(kestros::plist::writeFile(path, wlx::GlanceSettings{{lunch, tea}, ""}.toValue(), kestros::plist::Format::Xml));
        factory = std::make_shared<testing::TableGlanceFactory>();
        // Keyed by the glance's own bundle identifier, not by that of its app. Only lunch is
        // listed with the settle flag, so it is lunch whose settle count is checked.
        factory->known = {{"com.example.lunch", WUISGlanceServiceViewController::kGlanceDidSettle},
                          {"com.example.tea", 0}};
        glances = WLXGlanceManager::sharedInstance();
        glances->setGlanceFactory(factory);
        alerts = WLXAlertManager::sharedInstance();
        provider = WLXGlanceAlertProvider::sharedGlanceAlertProvider();
        alerts->registerAlertProvider(provider);
        drain();
    }
    // The first drain starts the queued work, so that its animations and timers exist before the
    // clock moves. The second runs what their endings put on the queue, such as completions and
    // clean-up.
    void settle() {
        drain();
        advance(2s);
        drain();
    }
    // The names come in the manager's order, with the topmost alert last: a bulletin over a glance
    // alert reads as glance alert, then bulletin.
    std::vector<std::string> shown() const {
        std::vector<std::string> v;
        for (auto& vc : alerts->alertViewController()->alertViewControllers()) v.push_back(vc->alertServiceName());
        return v;
    }
    // Turns the asynchronous request into a plain return value. The completion writes into a local
    // variable, so it has to run within settle(). If it does not, the expectation fails and a
    // default Answer goes back to the caller.
    Answer show(const std::function<void(WLXGlanceAlertProvider::Completion)>& ask) {
        std::optional<Answer> got;
        ask([&](bool ok, std::optional<kestros::Error> error) { got = Answer{ok, std::move(error)}; });
        settle();
        EXPECT_TRUE(got) << "the completion ran";
        return got.value_or(Answer{});
    }
    // Calls the provider directly with a trigger name and dictionary, without the trigger
    // controller in between. As in show(), the answer has to come within settle(); the fallback is
    // a failure with a message, so silence cannot pass for success.
    std::pair<bool, std::optional<std::string>> trigger(const std::string& name, std::optional<Value> dictionary) {
        std::optional<std::pair<bool, std::optional<std::string>>> got;
        provider->requestUITrigger(*wlx::WLXSUITriggerRegistration::sharedInstance(), name, dictionary, 0,
                                   [&](bool ok, const std::optional<std::string>& message) { got = {ok, message}; });
        settle();
        EXPECT_TRUE(got) << name << ": the completion ran";
        return got.value_or(std::pair<bool, std::optional<std::string>>{false, "no answer"});
    }
    // The store names a glance "<bundle>|<glance>", the shell the two joined.
    WLXGlanceHostManagerPtr hostOf(std::string glanceID) {
        // The argument is a copy, so the caller's identifier keeps its bar. For lunch the search
        // is for "com.example.lunchlunchGlance". The result is null when no loaded glance matches,
        // which is why callers assert the host before they use it.
        std::erase(glanceID, '|');
        for (auto& g : glances->glances())
            if (g->glanceID() == glanceID) return glances->glanceHostManagerForGlance(*g);
        return nullptr;
    }

    std::shared_ptr<testing::TableGlanceFactory> factory;
    std::shared_ptr<WLXGlanceManager> glances;
    std::shared_ptr<WLXAlertManager> alerts;
    std::shared_ptr<WLXGlanceAlertProvider> provider;
};

TEST_F(GlanceAlertTest, AGlanceShownByIdentifierIsTheTopAlertUntilItsKitIdentifierDismissesIt) {
    auto a = show([&](auto done) { provider->showGlanceWithGlanceID(kLunch, done); });
    ASSERT_TRUE(a.ok) << (a.error ? a.error->description() : "");
    EXPECT_FALSE(a.error);
    EXPECT_EQ(shown(), std::vector<std::string>{kWLXGlanceAlertServiceName});
    // This reference keeps the alert alive after the provider has dropped its entry, which the
    // checks on its container after the dismissal depend on.
    auto alert = provider->alertForGlanceIdentifier(kLunch);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alerts->currentActiveAlert(), alert);
    ASSERT_TRUE(alert->glance());
    EXPECT_EQ(alert->glance()->glanceID(), "com.example.lunchlunchGlance");
    // The glance's wrapper inside the alert: over the background, sized to the alert, a child.
    auto host = hostOf(kLunch);
    ASSERT_TRUE(host && host->activeWrapperViewController());
    EXPECT_EQ(host->activeWrapperViewController()->requester(), kWLXGlanceAlertRequester);
    EXPECT_EQ(alert->glanceViewController(), host->activeWrapperViewController());
    ASSERT_TRUE(alert->container());
    const auto& layers = alert->container()->subviews();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]->className(), "WUISAlertBackgroundView");
    EXPECT_EQ(layers[1], alert->glanceViewController()->view());
    EXPECT_EQ(layers[1]->frame(), alert->view()->bounds());
    EXPECT_EQ(alert->glanceViewController()->parentViewController(), alert);
    EXPECT_TRUE(alert->policyAssertion());
    EXPECT_EQ(host->activeWrapperViewController()->delegate().lock(), provider)
        << "app launches of the glance come to the provider";
    // The factory's own controller sits inside the wrapper. The cast is needed to reach its settle
    // counter, and a null result would mean that the wrapper holds some other controller.
    auto glanceVC = std::dynamic_pointer_cast<testing::TestGlanceViewController>(
        host->activeWrapperViewController()->glanceViewController());
    ASSERT_TRUE(glanceVC);
    EXPECT_EQ(glanceVC->settles, 1) << "told once the alert had faded in";

    // The kit identifier is the appGlanceIdentifier from the settings, not the identifier the
    // glance was shown by. "teaGlance" belongs to tea, which has no alert here, so only the later
    // "lunchGlance" may take this one down.
    provider->dismissGlanceWithVantleKitIdentifier("teaGlance");
    settle();
    EXPECT_EQ(provider->alertForGlanceIdentifier(kLunch), alert) << "another glance's dismissal leaves it";
    provider->dismissGlanceWithVantleKitIdentifier("lunchGlance");
    settle();
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(provider->alertForGlanceIdentifier(kLunch)) << "its going took its entry out";
    EXPECT_FALSE(host->activeWrapperViewController()) << "the glance went back to its hosting";
    // A still of the glance was left in the alert for its way out.
    ASSERT_EQ(alert->container()->subviews().size(), 3u);
    // The container held two layers while the glance was up and holds three now. The still is the
    // last of them and so lies in front.
    EXPECT_EQ(alert->container()->subviews().back()->className(), "ImageView");
}

// The error's domain tells where a request stopped. A glance identifier needs no lookup, so an
// unknown one gets as far as loading and fails with the general domain. Unknown bundle and kit
// identifiers fail in the provider's own search and carry the provider's domain.
TEST_F(GlanceAlertTest, EachWayOfNamingAGlanceThatCannotBeShownReportsWhy) {
    struct Case {
        const char* what;
        std::function<void(WLXGlanceAlertProvider&, WLXGlanceAlertProvider::Completion)> ask;
        std::string domain;
        std::string message;
    } cases[] = {
        {"unknown glance", [](auto& p, auto done) { p.showGlanceWithGlanceID("com.example.none", done); }, WUISErrorDomain,
         "The glance com.example.none couldn't be loaded"},
        {"unknown bundle", [](auto& p, auto done) { p.showGlanceWithBundleID("com.example.nobody", done); },
         kWLXGlanceAlertErrorDomain, "Could not find a glanceIdentifier for bundleID com.example.nobody"},
        {"unknown kit identifier", [](auto& p, auto done) { p.displayGlanceWithVantleKitIdentifier("nobodyGlance", done); },
         kWLXGlanceAlertErrorDomain, "Could not find glance for VantleKit identifier nobodyGlance"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = show([&](auto done) { c.ask(*provider, done); });
        EXPECT_FALSE(a.ok);
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->domain(), c.domain);
        EXPECT_EQ(a.error->code(), 1);
        EXPECT_EQ(a.error->localizedDescription(), c.message);
        // A failed request may leave neither an alert nor an entry behind. The cases share one
        // provider, so a leftover would also show up in the next case.
        EXPECT_TRUE(shown().empty());
        EXPECT_TRUE(provider->shownGlanceIdentifiers().empty());
    }
}

TEST_F(GlanceAlertTest, AGlanceNamedByBundleOrKitIdentifierIsShown) {
    // This is the bundle identifier of the app that contains the glance. The glance's own is
    // "com.example.lunch", without the "app" at the end.
    auto byBundle = show([&](auto done) { provider->showGlanceWithBundleID("com.example.lunchapp", done); });
    EXPECT_TRUE(byBundle.ok) << (byBundle.error ? byBundle.error->description() : "");
    EXPECT_EQ(provider->shownGlanceIdentifiers(), std::vector<std::string>{kLunch});
    // Lunch is still up at this point and nobody dismisses it. The policy's Displace rule has to
    // remove it, and its entry in the provider has to go with it.
    auto byKit = show([&](auto done) { provider->displayGlanceWithVantleKitIdentifier("teaGlance", done); });
    EXPECT_TRUE(byKit.ok) << (byKit.error ? byKit.error->description() : "");
    EXPECT_EQ(shown(), std::vector<std::string>{kWLXGlanceAlertServiceName}) << "the second displaced the first";
    EXPECT_EQ(provider->shownGlanceIdentifiers(), std::vector<std::string>{kTea});
}

// The provider records the glance and asks for the activation before it knows the answer, so a
// refusal has to be rolled back: the alert is deactivated, its entry removed and the glance
// returned to its host. Suppressed and None must lead to the same clean-up and differ only in the
// number at the end of the message.
TEST_F(GlanceAlertTest, ARefusedActivationIsUndoneAtOnceAndReportedWithItsResult) {
    for (int result : {ui::WUISAlertActivationResultSuppressed, ui::WUISAlertActivationResultNone}) {
        SCOPED_TRACE(result);
        auto system = std::make_shared<testing::RecordingAlertSystem>();
        system->activationResult = result;
        // From here on the provider's requests go to the recorder instead of the alert manager.
        // Each round makes a new one, so the list of requests starts empty.
        provider->setAlertProviderDelegate(system);
        auto a = show([&](auto done) { provider->showGlanceWithGlanceID(kLunch, done); });
        EXPECT_FALSE(a.ok);
        ASSERT_TRUE(a.error);
        EXPECT_TRUE(a.error->is(kWLXGlanceAlertErrorDomain, 1));
        EXPECT_EQ(a.error->localizedDescription(),
                  "Alert manager failed to display glance " + std::string(kLunch) + " with result " + std::to_string(result));
        // The order matters, as does the missing "animated" on the second entry: an alert that was
        // never accepted is taken down without an animation.
        EXPECT_EQ(system->asked, (std::vector<std::string>{"activate animated", "deactivate"}));
        EXPECT_TRUE(provider->shownGlanceIdentifiers().empty());
        // The host manager remains after the refusal; what must be gone is the wrapper that was
        // made for the alert.
        auto host = hostOf(kLunch);
        ASSERT_TRUE(host);
        EXPECT_FALSE(host->activeWrapperViewController()) << "the glance was given back";
    }
}

// The provider keeps one alert for each glance identifier, and both alerts here have the same one.
// When the first goes, it must not remove the entry that by then belongs to the second, or the
// dismissal by kit identifier would find nothing to take down.
TEST_F(GlanceAlertTest, ShowingAGlanceAgainReplacesItsEntryAndADismissalTakesTheNewerAlert) {
    ASSERT_TRUE(show([&](auto done) { provider->showGlanceWithGlanceID(kLunch, done); }).ok);
    auto first = provider->alertForGlanceIdentifier(kLunch);
    ASSERT_TRUE(show([&](auto done) { provider->showGlanceWithGlanceID(kLunch, done); }).ok);
    auto second = provider->alertForGlanceIdentifier(kLunch);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(alerts->currentActiveAlert(), second);
    EXPECT_EQ(shown().size(), 1u);
    provider->dismissGlanceWithVantleKitIdentifier("lunchGlance");
    settle();
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(provider->alertForGlanceIdentifier(kLunch));
}

TEST_F(GlanceAlertTest, ABulletinGoesOverAGlanceAlertAndAGlanceAlertDisplacesABulletin) {
    auto bulletins = std::make_shared<testing::TestProvider>();
    alerts->registerAlertProvider(bulletins);
    ASSERT_TRUE(show([&](auto done) { provider->showGlanceWithGlanceID(kLunch, done); }).ok);
    auto bulletin = ui::makeViewController<testing::RecordingAlert>(ui::WUISAlertBulletinServiceName);
    // The bulletin is activated straight through the manager on behalf of the test provider, so
    // its place above the glance alert comes from the manager's arbitration alone.
    alerts->alertProviderRequestActivate(bulletins.get(), bulletin, true);
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{kWLXGlanceAlertServiceName, ui::WUISAlertBulletinServiceName}));
    EXPECT_EQ(alerts->currentActiveAlert(), bulletin);

    // Two alerts are up, lunch and the bulletin over it. Tea's alert displaces both, not just the
    // top one, so the list shrinks from two names to one.
    ASSERT_TRUE(show([&](auto done) { provider->showGlanceWithGlanceID(kTea, done); }).ok);
    EXPECT_EQ(shown(), std::vector<std::string>{kWLXGlanceAlertServiceName});
    EXPECT_EQ(alerts->currentActiveAlert(), provider->alertForGlanceIdentifier(kTea));
    EXPECT_EQ(bulletin->deactivations, 1);
}

// A glanceID settles the matter before the trigger's name is considered: the first case sends
// kLunch and "teaGlance" under the dismiss trigger, and lunch is shown. A value of the wrong type
// counts as absent, so the number 7 gives the missing key message. A kit identifier counts under
// the show and dismiss triggers but not under a foreign name.
TEST_F(GlanceAlertTest, TheTriggersPickTheGlanceByTheFirstKeyTheyHold) {
    struct Case {
        const char* what;
        std::string trigger;
        std::optional<Value> dictionary;
        bool ok;
        std::optional<std::string> message;
        std::vector<std::string> shownAfter;
    } cases[] = {
        {"glance identifier wins even for the dismiss trigger", kWLXDismissGlanceTriggerName,
         Value::dictionary({{"vantleKitID", Value("teaGlance")}, {"glanceID", Value(kLunch)}}), true, std::nullopt, {kLunch}},
        {"bundle identifier", kWLXShowGlanceTriggerName, Value::dictionary({{"bundleID", Value("com.example.teaapp")}}),
         true, std::nullopt, {kTea}},
        {"a glance that does not load", kWLXShowGlanceTriggerName, Value::dictionary({{"glanceID", Value("com.example.none")}}),
         false, "The glance com.example.none couldn't be loaded", {}},
        {"no key", kWLXShowGlanceTriggerName, Value::dictionary({{"other", Value("x")}}), false,
         kWLXGlanceAlertMissingKeyMessage, {}},
        {"no dictionary", kWLXShowGlanceTriggerName, std::nullopt, false, kWLXGlanceAlertMissingKeyMessage, {}},
        {"a key of the wrong type", kWLXShowGlanceTriggerName, Value::dictionary({{"glanceID", Value(int64_t(7))}}), false,
         kWLXGlanceAlertMissingKeyMessage, {}},
        {"kit identifier under another trigger", "com.example.trigger", Value::dictionary({{"vantleKitID", Value("lunchGlance")}}),
         false, kWLXGlanceAlertMissingKeyMessage, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ok, message] = trigger(c.trigger, c.dictionary);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(provider->shownGlanceIdentifiers(), c.shownAfter);
        // Takes down what the case has shown, so that the next one starts with no entries. For the
        // cases that fail, the list is empty and nothing is asked.
        for (auto& id : provider->shownGlanceIdentifiers())
            alerts->alertProviderRequestDeactivate(provider.get(), provider->alertForGlanceIdentifier(id), false);
        settle();
    }
}

TEST_F(GlanceAlertTest, KitIdentifierTriggersGoThroughTheGlanceService) {
    auto server = WLXGlanceServiceServer::sharedInstance();
    qpc::PeerIdentity self = qpc::testing::selfIdentity();
    self.entitlements = Value::dictionary({{wlx::kWLXSGlanceServiceEntitlement, Value(true)}});
    // This has to come before the first trigger, because the connection is opened while that
    // trigger is handled. The identity is this process's own with the glance service entitlement
    // added.
    qpc::testing::setNextClientIdentity(self);
    auto [ok, message] = trigger(kWLXShowGlanceTriggerName, Value::dictionary({{"vantleKitID", Value("lunchGlance")}}));
    EXPECT_TRUE(ok) << message.value_or("");
    EXPECT_EQ(server->clientConnectionCount(), 1u) << "the shell asked its own glance service";
    EXPECT_EQ(provider->shownGlanceIdentifiers(), std::vector<std::string>{kLunch});
    EXPECT_EQ(shown(), std::vector<std::string>{kWLXGlanceAlertServiceName});

    // The provider's error text must come back through the service unchanged; it is the same
    // sentence that the direct call reports. Lunch stays up meanwhile, and the dismissal below
    // still finds it.
    auto unknown = trigger(kWLXShowGlanceTriggerName, Value::dictionary({{"vantleKitID", Value("nobodyGlance")}}));
    EXPECT_FALSE(unknown.first);
    EXPECT_EQ(unknown.second, "Could not find glance for VantleKit identifier nobodyGlance");

    auto dismissed = trigger(kWLXDismissGlanceTriggerName, Value::dictionary({{"vantleKitID", Value("lunchGlance")}}));
    EXPECT_TRUE(dismissed.first);
    EXPECT_FALSE(dismissed.second);
    settle();
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(provider->shownGlanceIdentifiers().empty());
    // The shared client keeps its connection open between triggers. Invalidating it ends the
    // connection, and the drain lets the server take note, so the count falls from 1 to 0.
    wlx::WLXSGlanceService::sharedGlanceService()->invalidate();
    drain();
    EXPECT_EQ(server->clientConnectionCount(), 0u);
}

TEST_F(GlanceAlertTest, TheTriggersAreRegisteredWithTheirUsage) {
    // The test registers nothing itself: both entries are there because SetUp fetched the
    // provider. A trigger that was not registered would read as an empty text here and fail the
    // comparison.
    auto usages = WLXUIUITriggerController::sharedInstance()->UIProviders();
    EXPECT_EQ(usages[kWLXShowGlanceTriggerName],
              "[glanceID = id (fully resolved glance identifier)] or [bundleID = id (bundle ID of app containing glance, "
              "e.g. com.quillon.PeltoMusic)]");
    EXPECT_EQ(usages[kWLXDismissGlanceTriggerName], "vantleKitID = vantleKitIdentifier");
}

TEST_F(GlanceAlertTest, AnAppLaunchAskedByTheGlanceIsLoggedAndPassedToTheGlanceManager) {
    // The category has to be switched on before the request, or the line would not reach the log.
    // The mask goes back to 0 at the end so that later tests do not log it.
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kApplicationInstall);
    provider->glanceDidRequestAppLaunch(nullptr, "com.example.lunchapp", std::string("lunch://today"));
    drain();
    EXPECT_TRUE(logs().contains("Glance requested app launch with bundle ID com.example.lunchapp and URL lunch://today"));
    wlx::WLXLoggingSetMaskForTests(0);
}

}  // namespace
}  // namespace whirlex
