// The running shell's glance service as another program sees it.

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/wlx/WLXSGlanceService.h"

namespace {

using namespace kestros;
using I = wlx::WLXSGlanceServiceServerExportedInterface;
// Bounds each wait on a reply, because the answers come from another process and a lost one would
// otherwise hang the test. The limit applies per wait, so three waits in a row can take up to 60
// seconds before the last one gives up.
constexpr auto kReplyWait = std::chrono::seconds(20);

// Drives a real shell process from outside. The settings file and this program's entitlements are
// put in place before startShell(), and connect() comes after it, so the shell never runs without
// the state a test relies on.
class GlanceServiceProcessTest : public whirlextest::ShellProcessTest {
protected:
    // One app glance whose app is installing, one inactive.
    void writeGlanceSettings() {
        wlx::GlanceDefinition lunch;
        lunch.glanceIdentifier = "com.example.lunch|lunchGlance";
        lunch.glanceBundleIdentifier = "com.example.lunch";
        lunch.appGlanceIdentifier = "lunchGlance";
        lunch.name = "Lunch";
        lunch.active = true;
        lunch.installState = 1;
        // The copy carries over the name, the active flag and installState 1. The lines below
        // replace the three identifiers and the active flag, so a field added to lunch above also
        // reaches tea.
        auto tea = lunch;
        tea.glanceIdentifier = "com.example.tea|teaGlance";
        tea.glanceBundleIdentifier = "com.example.tea";
        tea.appGlanceIdentifier = "teaGlance";
        tea.active = false;
        auto path = root::path(wlx::kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, wlx::GlanceSettings{{lunch, tea}, ""}.toValue(), plist::Format::Xml));
    }
    // The interface is set before resume(), so the connection already knows its calls when it
    // starts. The caller owns the connection and invalidates it before stopping the shell.
    qpc::ObjectConnection::Ptr connect() {
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSGlanceServiceName);
        c->setRemoteObjectInterface(wlx::WLXSGlanceServiceInterface());
        c->resume();
        return c;
    }
};

TEST_F(GlanceServiceProcessTest, AnEntitledProgramAsksAboutAndShowsAnAppGlance) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)},
                                                               {wlx::kWLXSGlanceServiceEntitlement, plist::Value(true)}})));
    writeGlanceSettings();
    startShell();
    auto c = connect();
    auto proxy = c->remoteObjectProxy<I>();

    // The reply handlers capture these by reference, so the promises must outlive the calls. A
    // promise accepts one value, which means each handler may run once.
    std::promise<bool> lunchActive, teaActive, maximum;
    proxy.call<&I::isVantleKitGlanceWithIdentifierActive>(std::string("lunchGlance"), [&](bool b) { lunchActive.set_value(b); });
    proxy.call<&I::isVantleKitGlanceWithIdentifierActive>(std::string("teaGlance"), [&](bool b) { teaActive.set_value(b); });
    proxy.call<&I::hasMaximumNumberOfActiveGlances>([&](bool b) { maximum.set_value(b); });
    // Taking the futures after sending is fine: a promise keeps its value, so a reply that arrived
    // earlier is still found here.
    auto f1 = lunchActive.get_future(), f2 = teaActive.get_future(), f3 = maximum.get_future();
    ASSERT_EQ(f1.wait_for(kReplyWait), std::future_status::ready) << output();
    ASSERT_EQ(f2.wait_for(kReplyWait), std::future_status::ready) << output();
    ASSERT_EQ(f3.wait_for(kReplyWait), std::future_status::ready) << output();
    EXPECT_TRUE(f1.get());
    EXPECT_FALSE(f2.get());
    EXPECT_FALSE(f3.get());

    // A display answer is a success flag plus a plist value, which the decoder turns into an
    // optional error. Both calls are sent before either is awaited, with a promise apiece to keep
    // the answers apart.
    std::promise<std::pair<bool, std::optional<Error>>> unknown, shown;
    proxy.call<&I::displayGlanceWithVantleKitIdentifier>(std::string("nobodyGlance"), [&](bool ok, plist::Value e) {
        unknown.set_value({ok, wlx::WLXSGlanceServiceDecodeError(e)});
    });
    proxy.call<&I::displayGlanceWithVantleKitIdentifier>(std::string("lunchGlance"), [&](bool ok, plist::Value e) {
        shown.set_value({ok, wlx::WLXSGlanceServiceDecodeError(e)});
    });
    auto u = unknown.get_future(), s = shown.get_future();
    ASSERT_EQ(u.wait_for(kReplyWait), std::future_status::ready) << output();
    ASSERT_EQ(s.wait_for(kReplyWait), std::future_status::ready) << output();
    auto [unknownShown, unknownError] = u.get();
    EXPECT_FALSE(unknownShown);
    // Stops the test here if no error came, since the next line dereferences it.
    ASSERT_TRUE(unknownError);
    EXPECT_EQ(unknownError->localizedDescription(), "Could not find glance for VantleKit identifier nobodyGlance");
    auto [lunchShown, lunchError] = s.get();
    // The error is absent on success, so the failure message checks for it before asking for a
    // description.
    EXPECT_TRUE(lunchShown) << (lunchError ? lunchError->description() : "") << output();

    std::promise<std::pair<bool, std::optional<Error>>> preheat;
    proxy.call<&I::preheatGlanceWithVantleKitIdentifiers>(std::vector<std::string>{"lunchGlance", "teaGlance"},
                                                          [&](bool ok, plist::Value e) {
                                                              preheat.set_value({ok, wlx::WLXSGlanceServiceDecodeError(e)});
                                                          });
    auto p = preheat.get_future();
    ASSERT_EQ(p.wait_for(kReplyWait), std::future_status::ready) << output();
    auto [preheated, preheatError] = p.get();
    // One bad identifier fails the whole request. teaGlance is in the settings file but inactive,
    // and the answer treats it as a glance that does not exist, although lunchGlance in the same
    // list is active.
    EXPECT_FALSE(preheated);
    ASSERT_TRUE(preheatError);
    EXPECT_EQ(preheatError->localizedDescription(), "Glance with VantleKit identifier teaGlance does not exist");
    c->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// The refusal is looked for in the shell's own output. The reply handler is empty because the test
// draws nothing from an answer.
TEST_F(GlanceServiceProcessTest, TheShellRefusesAProgramWithoutTheEntitlement) {
    // Grants the general client entitlement and leaves out the glance service's own, so that
    // missing key is the one difference in entitlements from the test above.
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)}})));
    startShell();
    auto c = connect();
    c->remoteObjectProxy<I>().call<&I::hasMaximumNumberOfActiveGlances>([](bool) {});
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Entitlement \"com.quillon.whirlex.glanceservice\" required to use the glance service."))
        << output();
    c->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
