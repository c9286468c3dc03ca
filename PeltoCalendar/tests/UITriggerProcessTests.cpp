// The wrist calendar section's test triggers as the device runs them: the shell and the
// notification server's host under the launcher, the real plug-in in the host's plug-in folder.
// The host's calendar provider registers its triggers with the shell's UI-trigger service; this
// test, a program holding the service's entitlement, fires one through the shell as test tools
// do. On an internal install "upcomingEvents" saves an event whose alarm alerts 2 s later; on a
// customer install the shell's answer is the provider's refusal.

#include "HostProcessSupport.h"

#include "kestros/launch/RootInstall.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

#ifndef WHIRLEX_BINARY
#error "WHIRLEX_BINARY names the shell program"
#endif

namespace peltocalendar::testing {
namespace {

using kestros::plist::Value;
namespace qpc = kestros::qpc;
namespace wlx = kestros::wlx;

constexpr const char* kShellJob = "com.quillon.whirlex";
constexpr const char* kUpcomingEvents = "com.quillon.PeltoCalendar.uitrigger.upcomingEvents";

class UITriggerProcessTest : public PeltoCalendarHostTest {
protected:
    fs::path sourceDir() const { return fs::path(PELTOCALENDAR_RESOURCES_DIR).parent_path().parent_path(); }

    // The device's answers: an internal install or a customer's.
    void setInstall(bool internal) {
        ASSERT_TRUE(kestros::plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                              Value::dictionary({{"InternalBuild", Value(internal)}}),
                                              kestros::plist::Format::Xml));
    }

    // The shell and the host under one launcher; returns once the shell serves and the host has
    // loaded its providers.
    void startShellAndHost() {
        fs::create_directories(root() / "System/Library/Kestros");
        // This program asks the shell for triggers as a test tool does.
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{wlx::WLXSUITriggerEntitlement, Value(true)}})));
        // The shell from its installed bundle with the entitlements it ships with.
        for (const auto& f : kestros::launch::systemFiles()) {
            if (!f.fromSource || std::string_view(f.from) != "Whirlex/Resources") continue;
            const fs::path from = sourceDir() / f.from;
            for (const auto& e : fs::recursive_directory_iterator(from))
                if (e.is_regular_file()) {
                    auto placed = kestros::launch::placeFile(e.path(), kestros::root::path(f.devicePath) / e.path().lexically_relative(from));
                    ASSERT_TRUE(placed) << placed.error().description();
                }
        }
        auto shipped = kestros::plist::readFile(sourceDir() / "Whirlex/Whirlex.entitlements.plist");
        ASSERT_TRUE(shipped) << shipped.error().description();
        ASSERT_TRUE(kestros::testing::entitle(WHIRLEX_BINARY, *shipped));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist", WHIRLEX_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        job->userName.clear();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(startHost());
        ASSERT_TRUE(harness.waitForOutput(kShellJob, "launch finished; serving", std::chrono::minutes(3)))
            << harness.output(kShellJob);
    }

    static qpc::qpc_object_t send(qpc::qpc_object_t message) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, message);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
    // The shell's list of triggers (name -> usage), none without an answer.
    static std::optional<Value> triggers() {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSUITriggerRequestKey, wlx::kWLXSUITriggerUIProvidersRequest);
        auto reply = send(m);
        if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        auto providers = qpc::qpc_dictionary_get_value(reply, wlx::kWLXSUITriggerProvidersKey);
        if (!providers) return std::nullopt;
        auto v = qpc::toPlist(providers);
        return v.ok() ? std::optional<Value>(*v) : std::nullopt;
    }
    // Polls until the shell lists the host's triggers (they are registered after the host loaded).
    bool waitForTriggers(std::optional<Value>* listed = nullptr) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            auto t = triggers();
            if (t && t->contains(kUpcomingEvents)) {
                if (listed) *listed = t;
                return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    static std::optional<wlx::WLXSUITriggerReply> fire(const std::string& name) {
        auto reply = send(wlx::WLXSUITriggerRequest{name, std::nullopt, 0}.message());
        if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        return wlx::WLXSUITriggerReply::from(reply);
    }
    static bool isTestAlert(const Value& line) {
        const Value* b = line.get("bulletin");
        return line.getString("function").value_or("") == "PSTDataProviderAddBulletinForDestinations" && b &&
               line.getString("sectionID").value_or("") == "com.quillon.PeltoCalendar" &&
               b->getString("title").value_or("") == "Design Sync-up with a longer title";
    }
};

TEST_F(UITriggerProcessTest, OnAnInternalInstallUpcomingEventsAlertsTwoSecondsLater) {
    setInstall(true);
    startShellAndHost();
    if (HasFatalFailure()) return;
    std::optional<Value> listed;
    ASSERT_TRUE(waitForTriggers(&listed)) << harness.output(kShellJob);
    EXPECT_EQ(listed->getString(kUpcomingEvents), "Create an alerting event WITH database save.");
    size_t ours = 0;
    for (const auto& [name, usage] : listed->entries()) ours += name.rfind("com.quillon.PeltoCalendar.uitrigger.", 0) == 0;
    EXPECT_EQ(ours, 12u);

    // As a tester does it on the device: kestrosctl lists the triggers and fires one. The
    // processes run on the real clock (this test's own clock is the manual one).
    const auto [listStatus, listText] = ctl("uitrigger list");
    EXPECT_EQ(listStatus, 0) << listText;
    EXPECT_NE(listText.find(std::string(kUpcomingEvents) + "\tCreate an alerting event WITH database save.\n"),
              std::string::npos)
        << listText;
    const double fired =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200.0;
    const auto [status, text] = ctl(std::string("uitrigger fire ") + kUpcomingEvents);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(text, std::string("fired ") + kUpcomingEvents + "\n");
    auto alert = waitForCall(isTestAlert, 60s);
    ASSERT_TRUE(alert) << "the saved event's alarm never alerted";
    EXPECT_EQ(alert->get("destinations")->asDouble(), 78);
    const double at = alert->getDouble("time").value_or(0);
    EXPECT_GE(at, fired + 1.5) << "the alarm lies 2 s after the request";
    EXPECT_LT(at, fired + 30);
    EXPECT_NE(calendarLog().find("Notifying: 1 alarms fired."), std::string::npos);
    // The today section saw the saved event coming and published it as the calendar app's quick
    // action, which the device keeps in the shortcut file.
    EXPECT_TRUE(waitForText([&] { return readText(root() / "var/mobile/Library/Leapdeck/ApplicationShortcutItems.plist"); },
                            "Design Sync-up with a longer title"));

    EXPECT_FALSE(fire("com.quillon.PeltoCalendar.uitrigger.noSuchTrigger")->success) << "unknown to the shell";

    // A notification trigger with its dictionary: through the shell to the host's provider,
    // which posts the invitation in the wrist calendar section.
    const auto [inviteStatus, inviteText] =
        ctl("uitrigger fire com.quillon.PeltoCalendar.uitrigger.invitation '{\"title\":\"Kite Review\",\"relativeStartDateFromNow\":3600}'");
    ASSERT_EQ(inviteStatus, 0) << inviteText;
    auto invitation = waitForCall(
        [](const Value& l) {
            auto text = kestros::plist::encodeJson(l, false);
            return l.getString("sectionID").value_or("") == "com.quillon.PeltoCalendar" && l.get("bulletin") && text &&
                   text->find("Kite Review") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(invitation) << "the invitation trigger posted nothing";
    EXPECT_EQ(invitation->getString("function"), "PSTDataProviderAddBulletin");
}

// The today section rebuilds its countdown only while the shell's notification list is
// presented: the shell announces the list coming and going, and the host relays both to its
// providers. The shell's own triggers bring the list up and take it away again.
TEST_F(UITriggerProcessTest, TheShellsNotificationListComingAndGoingReachesTheHost) {
    setInstall(true);
    startShellAndHost();
    if (HasFatalFailure()) return;
    const auto [listStatus, listText] = ctl("uitrigger fire com.quillon.whirlex.notificationcenter");
    ASSERT_EQ(listStatus, 0) << listText;
    EXPECT_TRUE(harness.waitForOutput(kHostJob, "relaying LDNotificationCenterControllerDidPresent", 60s))
        << harness.output(kHostJob) << "\n--- shell ---\n" << harness.output(kShellJob);
    const auto [clockStatus, clockText] = ctl("uitrigger fire com.quillon.whirlex.clock");
    ASSERT_EQ(clockStatus, 0) << clockText;
    EXPECT_TRUE(harness.waitForOutput(kHostJob, "relaying LDNotificationCenterControllerWillDismiss", 60s))
        << harness.output(kHostJob);
}

TEST_F(UITriggerProcessTest, OnACustomerInstallTheTriggerIsRefused) {
    setInstall(false);
    startShellAndHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForTriggers()) << harness.output(kShellJob);
    const auto [status, text] = ctl(std::string("uitrigger fire ") + kUpcomingEvents);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("UI triggers are available only on internal installs"), std::string::npos) << text;
    std::this_thread::sleep_for(3s);
    for (const auto& l : callLog()) EXPECT_FALSE(isTestAlert(l)) << "nothing saved, nothing alerts";
    EXPECT_NE(calendarLog().find("Refusing UI trigger com.quillon.PeltoCalendar.uitrigger.upcomingEvents"), std::string::npos);
}

}  // namespace
}  // namespace peltocalendar::testing
