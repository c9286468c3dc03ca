// The named services of the daemons and their helpers.
//
// Named services of these programs that have no row, and why:
// - velorad's com.quillon.assistant.punchout-outcome needs no entitlement by design: an outcome
//   counts only when it comes from the process that runs the application the assistant opened for
//   a request (its pid and start time, as the kernel gave them at connection); any other is
//   dropped after the same empty reply, so no client sees the difference; the listener's own
//   tests show the drops.
// - ringwardd's callcapabilities read (callCapabilitiesState:) answers every client, with the
//   public copy unless it holds "access-call-capabilities"; in a fresh device both copies are
//   the same, so its row is the change, which needs "modify-call-capabilities".
//
// Services served only to one program's own process, never for an entitlement: their rows show
// the refusals, and the "entitled" installed program (a tool holding what that program holds,
// never that process) is refused too. The served case is in the programs' own tests, with real
// processes:
// - com.quillon.PlaceronHelperService: only the installed placerd, run as root
//   (HelperAdmissionTest.OnlyTheInstalledDaemonIsServed).
// - com.quillon.gadrelappd: only the main executable of an app installed in the root's app folders
//   (AppConnectionTest.ServerIdentifierComesOnlyFromAnInstalledAppsMainExecutable).
// - com.quillon.gadrelappd.extension: only the process the extension host started for a plug-in
//   (InstalledDiscoveryTest.OnlyAProcessTheHostStartedIsTakenOnItsServiceForExtensionProcesses).

#include "ServiceTable.h"

namespace kestros::security {

namespace {

// A service whose calls have no answer keeps the connection of a client it serves open.
bool keptOpen(const std::string& s) { return !replied(s) && has(s, "no reply within") && !closedOnClient(s); }
// A one-way call that is dropped, not refused: the client waits out its time either way, and
// only the service's state shows which it was.
bool unanswered(const std::string& s) { return !replied(s) && has(s, "no reply within"); }
std::vector<std::string> sendAndWait(const char* service, const char* json) {
    return {"--root", "{root}", "send", service, json, "--timeout", "{silence}"};
}

}  // namespace

std::vector<Row> daemonRows() {
    using plist::Value;
    // Both ringwardd rows grant under the one key: the entitled program holds every capability
    // either row needs.
    const auto ringwarddCapabilities = [] { return strings({"access-calls", "modify-call-capabilities"}); };
    return {
        {"com.quillon.telvane", "com.quillon.telvane.qpc",
         send("com.quillon.telvane.qpc", R"({"kRequest":"kSmsGetCellBroadcastService"})"),
         "com.quillon.Telvane.fine-grained", strings({"spi"}), "_wireless", replyHas(R"("kPosixError":13)"),
         replyLacks("kPosixError"), "a reply with kPosixError 13"},
        {"com.quillon.dialwick.ringwardd", "com.quillon.dialwick.ringwarddaemon.callstatecontroller",
         send("com.quillon.dialwick.ringwarddaemon.callstatecontroller",
              R"({"selector":"requestInitialState:","arguments":[],"wantsReply":true})"),
         "com.quillon.dialwick.ringwardd", ringwarddCapabilities(), "mobile", replyHas(R"("arguments":[null,null])"),
         replyLacks(R"("arguments":[null,null])"), "no calls and no call model"},
        {"com.quillon.dialwick.ringwardd", "com.quillon.dialwick.ringwarddaemon.callcapabilities",
         sendAndWait("com.quillon.dialwick.ringwarddaemon.callcapabilities",
                     R"({"selector":"setRelayCallingEnabled:forDeviceWithID:","arguments":[false,"ServiceTableDevice"],"wantsReply":false})"),
         "com.quillon.dialwick.ringwardd", ringwarddCapabilities(), "mobile", unanswered, unanswered,
         "the change dropped", "/usr/local/bin/kestrosctl", "/var/mobile/Library/Preferences/com.quillon.dialwick.plist",
         "ServiceTableDevice"},
        {"com.quillon.velorad", "com.quillon.assistant.client",
         send("com.quillon.assistant.client",
              R"({"selector":"_sendLargeData:reply:","arguments":[{"$data":"07"}],"wantsReply":true})"),
         "com.quillon.assistant.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.dictation",
         send("com.quillon.assistant.dictation",
              R"({"selector":"getInstalledOfflineLanguagesWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.dictation", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.settings",
         send("com.quillon.assistant.settings", R"({"selector":"barrierWithReply:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.settings", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.managed-storage",
         send("com.quillon.assistant.managed-storage",
              R"({"selector":"fetchManagedStoreObjectForKey:reply:","arguments":["table"],"wantsReply":true})"),
         "com.quillon.assistant.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.neurel-sync",
         sendAndWait("com.quillon.assistant.neurel-sync", R"({"selector":"askForSync","arguments":[],"wantsReply":false})"),
         "com.quillon.assistant.neurel-sync", Value(true), "mobile", closedOnClient, keptOpen, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.sync",
         send("com.quillon.assistant.sync", R"({"name":"sync_now","sync_reason":"service table"})"),
         "com.quillon.assistant.sync", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.velorad", "com.quillon.assistant.analytics",
         send("com.quillon.assistant.analytics", R"({"selector":"barrierWithReply:","arguments":[],"wantsReply":true})"),
         "com.quillon.assistant.analytics", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.placerd", "com.quillon.mobile.placerd",
         send("com.quillon.mobile.placerd",
              R"({"selector":"fetchInstalledAppsWithOptions:completion:","arguments":[{}],"wantsReply":true})"),
         "com.quillon.private.placerix.allowedSPI", strings({"CopyInstalledAppsForOpenrail"}), "mobile",
         replyHas("NotEntitled"), replyLacks("NotEntitled"), "a NotEntitled error"},
        {"com.quillon.PlaceronHelperService", "com.quillon.PlaceronHelperService",
         send("com.quillon.PlaceronHelperService",
              R"({"selector":"createAppSnapshotWithBundleID:snapshotToURL:onlyV1AppIfPresent:placeholderOnly:completion:",)"
              R"("arguments":["com.quillon.servicetable.none","file:///tmp/service-table",false,true],"wantsReply":true})"),
         // placerd's own entitlements: holding them does not make a program placerd.
         "com.quillon.Telvane.fine-grained", strings({"spi"}), "root", closedOnClient, closedOnClient,
         "the connection closed"},
        {"com.quillon.gadrelappd", "com.quillon.gadrelappd",
         send("com.quillon.gadrelappd", R"({"selector":"ping","arguments":[],"wantsReply":true})"),
         // What an app holds: an application identifier does not make a program an installed app.
         "application-identifier", Value(std::string("SERVICETBL.com.quillon.servicetable")), "mobile", closedOnClient,
         closedOnClient, "the connection closed"},
        {"com.quillon.gadrelappd", "com.quillon.gadrelappd.extension",
         send("com.quillon.gadrelappd.extension",
              R"({"selector":"sendData:identifier:clientIdentifiers:reply:","arguments":[{"$data":"AA=="},"com.quillon.servicetable",[]],"wantsReply":true})"),
         "application-identifier", Value(std::string("SERVICETBL.com.quillon.servicetable")), "mobile", closedOnClient,
         closedOnClient, "the connection closed"},
        {"com.quillon.gadrelappd", "com.quillon.gadrelappd.appmanager",
         send("com.quillon.gadrelappd.appmanager",
              R"({"selector":"fetchInstalledApplicationsWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.gadrelappd.appmanager", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.coexordd", "com.quillon.Coexnet", {"--root", "{root}", "--kind", "3", "--seconds", "{wait}"},
         "com.quillon.Coexnet.client-kinds", Value::array({Value(int64_t(3))}), "_wireless",
         [](const std::string& s) { return !has(s, "received {"); }, [](const std::string& s) { return has(s, "received {"); },
         "its registration ignored (nothing sent back in 5 s)", "/usr/local/bin/kestros-radio-client", nullptr, nullptr,
         "received {"},
        {"com.quillon.meshold", "com.quillon.meshold", send("com.quillon.meshold", R"({"type":{"$uint64":98}})"),
         "com.quillon.meshold.modify_settings", Value(true), "_wireless", replyHas(R"("error":1)"),
         replyHas(R"("error":0)"), "error EPERM"},
        {"com.quillon.meshold", "com.quillon.meshold",
         send("com.quillon.meshold",
              R"({"type":{"$uint64":99},"settings_key":"ServiceTableKey","settings_value":"set by the table"})"),
         "com.quillon.meshold.modify_settings", Value(true), "_wireless", replyHas(R"("error":1)"),
         replyHas(R"("error":0)"), "error EPERM", "/usr/local/bin/kestrosctl",
         "/Library/Preferences/com.quillon.meshold.plist", "ServiceTableKey"},
        {"com.quillon.keyvard", "com.quillon.verilo.quillonid.authentication",
         send("com.quillon.verilo.quillonid.authentication",
              R"({"selector":"generateLoginCodeWithCompletion:","arguments":[],"wantsReply":true})"),
         "com.quillon.verilo.client", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsdedozeduzedemanager.qpc",
         send("com.quillon.basilane.lsdedozeduzedemanager.qpc",
              R"({"selector":"doGetCurrentTrailmarkInfo:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.basilane.cangetcurrentactivityinfo", Value(true), "mobile",
         replyHas("KRActivityContinuationErrorMissingEntitlement"), replyLacks("MissingEntitlement"),
         "a missing-entitlement error"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsbestappsuggestionmanager.qpc",
         send("com.quillon.basilane.lsbestappsuggestionmanager.qpc",
              R"({"selector":"doDetermineBestAppSuggestionWithCompletionHandler:","arguments":[],"wantsReply":true})"),
         "com.quillon.private.basilane.lstrailmand.bestappsuggestion", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.trailmand", "com.quillon.basilane.lsdedozeduzedeadministration.qpc",
         send("com.quillon.basilane.lsdedozeduzedeadministration.qpc",
              R"({"selector":"doCopyStatusString:completionHandler:","arguments":[{}],"wantsReply":true})"),
         "com.quillon.private.basilane.lstrailmand.admininterface", Value(true), "mobile", closedOnClient, replied,
         "the connection closed"},
        {"com.quillon.tapnard", "com.quillon.tapnard.hwmanager",
         send("com.quillon.tapnard.hwmanager", R"({"selector":"secureElements:","arguments":[],"wantsReply":true})"),
         "com.quillon.tapnard.hwmanager", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
    };
}

}  // namespace kestros::security
