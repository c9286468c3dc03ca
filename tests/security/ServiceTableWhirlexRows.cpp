// The shell's named services.
//
// Considered and given no row, with the reason:
// - com.quillon.Whirlex.wristmonitor: getOnWristState: and the wrist-detection status are a
//   read-only status any program of the user may watch. forceOnWristUpdate needs
//   com.quillon.whirlex.onWristMonitor.actions ("forceWristDetect"), but it answers nobody, yes or
//   no, and only starts a fresh detection, so no client can tell its refusal from its service;
//   Whirlex/Wrist/tests/OnWristManagerTests.cpp holds that check.
// - com.quillon.whirlex.buttontapassertion: open to any process by design: a connection's claim
//   acts only through the handler the shell itself sets for the pid of the application it shows
//   in front (the pid from the kernel), so another process's claim reaches no button.
// - com.quillon.whirlex.connectionstatusservice: a read-only status (whether the paired phone is
//   near) told to every program of the user; a client can change nothing.
// - com.quillon.leapdeck.watchdogserver: one routine, a liveness ping answering 1 to anyone.
// - com.quillon.leapdeck.icongeneration: its only routine fails for every client.
// - com.quillon.LDUserNotification: any program may ask for a dialog (by design); the one
//   entitled part, a dialog that is never denied, has its row in ServiceTableUiRows.cpp.
// - com.quillon.kestros.ui.screenshot, com.quillon.kestros.ui.event-injection: the platform's UI
//   rows (ServiceTableUiRows.cpp).

#include <sys/stat.h>
#include <unistd.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

#include "ServiceTable.h"

namespace kestros::security {

namespace {

// A service that answers its served client with silence: the client waits "{silence}" seconds; the
// refused one sees the connection closed long before.
std::vector<std::string> sendUnanswered(const char* service, const char* json) {
    return {"--root", "{root}", "send", service, json, "--timeout", "{silence}"};
}
bool keptOpen(const std::string& s) { return silentForTheServedWait(s); }

// whirlex-routine prints the routine's return code: 0 served, 5 (KERN_FAILURE) refused.
std::vector<std::string> routine(const char* port, const char* id, std::vector<std::string> args, const char* results) {
    std::vector<std::string> w = {"--root", "{root}", port, id};
    for (auto& a : args) w.push_back(std::move(a));
    w.insert(w.end(), {"--results", results});
    return w;
}
bool routineServed(const std::string& s) { return s.rfind("code 0\n", 0) == 0 || has(s, "\ncode 0\n"); }
bool routineRefused(const std::string& s) { return s.rfind("code 5\n", 0) == 0 || has(s, "\ncode 5\n"); }

// The setup assistant's service is served only while the device is in setup: the state the
// shell reads at its start, the wearer's setup still to run (the setup library's preference,
// as the mobile user's own file).
bool inSetup() {
    auto mobile = root::user("mobile");
    if (!mobile) return false;
    const auto file = root::path("/var/mobile/Library/Preferences/com.quillon.peltoguidel.plist");
    if (!plist::writeFile(file, plist::Value::dictionary({{"SetupNeedsToRun", plist::Value(true)}}), plist::Format::Xml))
        return false;
    return ::chown(file.c_str(), mobile->uid, mobile->gid) == 0 && ::chmod(file.c_str(), 0600) == 0;
}

constexpr const char* kRoutineTool = "/usr/local/bin/whirlex-routine";
constexpr const char* kSystemServiceClient = "com.quillon.systemservice.client";

}  // namespace

std::vector<Row> whirlexRows() {
    using plist::Value;
    return {
        {"com.quillon.whirlex", "com.quillon.whirlex.uitrigger",
         send("com.quillon.whirlex.uitrigger", R"({"kRequest":"kUIProviders"})"), "com.quillon.whirlex.uitrigger",
         Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.glanceservice",
         send("com.quillon.whirlex.glanceservice",
              R"({"selector":"hasMaximumNumberOfActiveGlances:","arguments":[],"wantsReply":true})"),
         "com.quillon.whirlex.glanceservice", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        // A launch of an application the shell does not have: answered with code 2, nothing opened.
        {"com.quillon.whirlex", "com.quillon.whirlex.velora",
         send("com.quillon.whirlex.velora", R"({"kWLXSVeloraMessageTypeKey":"kWLXSVeloraLaunchAppMessageType"})"),
         "com.quillon.whirlex.velora.launch", Value(true), "mobile", closedOnClient,
         replyHas("kWLXSVeloraLaunchAppErrorCodeKey"), "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.velora.tasks",
         send("com.quillon.whirlex.velora.tasks", R"({"kVeloraTaskRequestClass":"AFContextRequest"})"),
         "com.quillon.whirlex.velora.launch", Value(true), "mobile", closedOnClient,
         replyHas("AFContextResponse"), "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.launchsuppression",
         sendUnanswered("com.quillon.whirlex.launchsuppression",
                        R"({"selector":"activateAssertionWithIdentifier:","arguments":["table"],"wantsReply":true})"),
         "com.quillon.whirlex.launchsuppression", Value(true), "mobile", closedOnClient, keptOpen,
         "the connection closed"},
        // No bundle: not granted, but answered.
        {"com.quillon.whirlex", "com.quillon.whirlex.activatinguiassertion",
         send("com.quillon.whirlex.activatinguiassertion", R"({"WLXActivatingUIAssertionMessageType":0})"),
         "com.quillon.whirlex.activatinguiassertion", Value(true), "mobile", closedOnClient,
         replyHas("WLXSActivatingUIAssertionBoolResult"), "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.tilenavigation",
         send("com.quillon.whirlex.tilenavigation", R"({"WLXSTileNavigationRequest":"enable"})"),
         "com.quillon.whirlex.tilenavigation", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        // Without a bundle the request is dropped: the entitled client's connection stays open.
        {"com.quillon.whirlex", "com.quillon.whirlex.modalappservice",
         sendUnanswered("com.quillon.whirlex.modalappservice",
                        R"({"WLXSModalAppServiceMessage":"startModalAppWithBundleIdentifier"})"),
         "com.quillon.whirlex.modalappservice", Value(true), "mobile", closedOnClient, keptOpen,
         "the connection closed"},
        // Options that do not decode: the call is dropped (no power-down mid-table), the connection
        // of the entitled client kept.
        {"com.quillon.whirlex", "com.quillon.whirlex.ecoshutdown",
         sendUnanswered("com.quillon.whirlex.ecoshutdown",
                        R"({"selector":"shutdownForEcoMode:","arguments":[{"$data":"AA=="}],"wantsReply":true})"),
         "com.quillon.systemapp.allowsShutdown", Value(true), "mobile", closedOnClient, keptOpen,
         "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.buttonlistener",
         send("com.quillon.whirlex.buttonlistener", R"({"request":"checkIn"})"), "com.quillon.whirlex.buttonlistener",
         Value(true), "mobile", closedOnClient, replyHas(R"("ok":true)"), "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.brightnesscalculator",
         sendUnanswered("com.quillon.whirlex.brightnesscalculator",
                        R"({"selector":"calculateBrightness:renderTime:","arguments":["table",{"$uint64":0}],"wantsReply":true})"),
         "com.quillon.whirlex.brightnesscalculator", Value(true), "mobile", closedOnClient, keptOpen,
         "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.deviceorientation",
         sendUnanswered("com.quillon.whirlex.deviceorientation", R"({"message":"setInvertUI","invertUI":true})"),
         "com.quillon.whirlex.deviceorientation", Value(true), "mobile", closedOnClient, keptOpen,
         "the connection closed", "/usr/local/bin/kestrosctl", "/var/mobile/Library/Preferences/com.quillon.pelto.plist",
         "invertUI"},
        {"com.quillon.whirlex", "com.quillon.whirlex.statusoverlay",
         send("com.quillon.whirlex.statusoverlay",
              R"({"selector":"acquireWithStatusString:completion:","arguments":["table"],"wantsReply":true})"),
         "com.quillon.whirlex.statusoverlay", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        // The routine ports: every routine that names or moves applications asks for the system
        // service client entitlement.
        {"com.quillon.whirlex", "com.quillon.leapdeck.services",
         routine("services", "2000000", {"int:1"}, "string"), kSystemServiceClient, Value(true), "mobile",
         routineRefused, routineServed, "code 5 (KERN_FAILURE)", kRoutineTool},
        {"com.quillon.whirlex", "com.quillon.leapdeck.blockableservices",
         routine("blockable", "2000001", {"bool:1", "bool:0"}, "data"), kSystemServiceClient, Value(true), "mobile",
         routineRefused, routineServed, "code 5 (KERN_FAILURE)", kRoutineTool},
        {"com.quillon.whirlex", "com.quillon.leapdeck.backgroundappservices",
         routine("background", "4000000", {"int:1"}, "data"), kSystemServiceClient, Value(true), "mobile",
         routineRefused, routineServed, "code 5 (KERN_FAILURE)", kRoutineTool},
        // The setup assistant's check-in, answered with an empty reply.
        {"com.quillon.whirlex", "com.quillon.whirlex.guidel",
         send("com.quillon.whirlex.guidel", R"({"kRequest":"checkin"})"), "com.quillon.whirlex.guidel", Value(true),
         "mobile", closedOnClient, replied, "the connection closed", "/usr/local/bin/kestrosctl", nullptr, nullptr,
         nullptr, nullptr, inSetup},
    };
}

}  // namespace kestros::security
