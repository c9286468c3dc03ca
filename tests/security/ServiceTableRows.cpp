// The named services of the daemons and their helpers.
//
// Named services of these programs that have no row, and why:
// - velorad's com.quillon.assistant.punchout-outcome needs no entitlement by design: an outcome
//   counts only when it comes from the process that runs the application the assistant opened for
//   a request (its pid and start time, as the kernel gave them at connection); any other is
//   dropped after the same empty reply, so no client sees the difference; the listener's own
//   tests show the drops.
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

#include <sys/stat.h>
#include <unistd.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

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

// Every one of `n` messages answered with a reply holding `part`.
std::function<bool(const std::string&)> everyReplyHas(const char* part, size_t n) {
    return [part, n](const std::string& s) {
        size_t found = 0;
        for (size_t at = 0; at < s.size();) {
            size_t end = s.find('\n', at);
            if (end == std::string::npos) end = s.size();
            const std::string line = s.substr(at, end - at);
            if (!line.empty() && line[0] == '{' && has(line, part)) ++found;
            at = end + 1;
        }
        return found == n;
    };
}

// meshold's user event agent: its token map and unmap are served only on the connection that
// checked in as the agent, so the client checks in first, on the same connection. Neither the
// check-in nor a served change is answered; a refused one is answered error EPERM. The agent runs
// as mobile, named to the daemon (_wireless) by the launcher's record: the clients are its jobs.
std::vector<std::string> asTheAgent(const char* request) {
    return {"--root", "{root}", "send", "com.quillon.meshold", R"({"type":{"$uint64":40000},"event_store":{}})",
            request, "--timeout", "{silence}"};
}

// nearbeld's zones feature: made for any client (it answers the connect with the scanner's
// power); a zone registration, the feature's second message, is refused to a client without the
// entitlement with kZoneScannerUnauthorized, and the count of tracked zones the third message
// asks for shows whether the zone was taken.
std::vector<std::string> nearbeldZones() {
    return {"--root", "{root}", "send", "com.quillon.nearbeld",
            R"({"kDictionary":{"kConnect":true,"kEventType":"kNBRZONES","kProcessName":"tableclient"}})",
            R"({"kDictionary":{"kEventType":"kZonesRegister","kZonesData":[{"$data":"c2VydmljZXRhYmxl"}]}})",
            R"({"kDictionary":{"kEventType":"kZoneGetCurrentlyTracked"}})", "--events", "--timeout", "{silence}"};
}
bool zoneRefused(const std::string& s) {
    return has(s, "kZoneScannerUnauthorized") && has(s, R"("kNumZones":0)");
}
// ringwardd's call capabilities answer every client, the full record only to one holding
// "access-call-capabilities", the public copy (without the relay settings of the wearer's other
// devices, among others) to the rest: the device starts with a relay setting of a device, which
// only the full record carries.
bool relaySettingOfADevice() {
    auto mobile = root::user("mobile");
    if (!mobile) return false;
    const auto file = root::path("/var/mobile/Library/Preferences/com.quillon.dialwick.plist");
    const auto settings = plist::Value::dictionary(
        {{"relayCallingDisabledForDeviceID", plist::Value::dictionary({{"ServiceTableDevice", plist::Value(true)}})}});
    return plist::writeFile(file, settings, plist::Format::Xml) && ::chown(file.c_str(), mobile->uid, mobile->gid) == 0 &&
           ::chmod(file.c_str(), 0600) == 0;
}
bool publicCapabilities(const std::string& s) {
    return replied(s) && has(s, "relayCallingDisabledForDeviceID") && !has(s, "ServiceTableDevice");
}

bool zoneTaken(const std::string& s) {
    return !has(s, "kZonesRegisterFailed") && has(s, "kZonesCurrentZonesInfo") && has(s, R"("kNumZones":1)");
}

}  // namespace

std::vector<Row> daemonRows() {
    using plist::Value;
    // The ringwardd rows grant under the one key: the entitled program holds every capability
    // any of them needs.
    const auto ringwarddCapabilities = [] {
        return strings({"access-calls", "modify-call-capabilities", "access-call-capabilities"});
    };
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
        {"com.quillon.dialwick.ringwardd", "com.quillon.dialwick.ringwarddaemon.callcapabilities",
         send("com.quillon.dialwick.ringwarddaemon.callcapabilities",
              R"({"selector":"callCapabilitiesState:","arguments":[],"wantsReply":true})"),
         "com.quillon.dialwick.ringwardd", ringwarddCapabilities(), "mobile", publicCapabilities,
         replyHas("ServiceTableDevice"), "the public copy (no device's relay setting)", "/usr/local/bin/kestrosctl",
         nullptr, nullptr, nullptr, nullptr, relaySettingOfADevice},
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
        {"com.quillon.meshold", "com.quillon.meshold",
         asTheAgent(R"({"type":{"$uint64":40001},"event_procname":"tableapp","event_token":{"$uint64":7}})"),
         "com.quillon.meshold.user_event_agent", Value(true), "_wireless", everyReplyHas(R"("error":1)", 2),
         silentForTheServedWait, "error EPERM to the check-in and the map", "/usr/local/bin/kestrosctl", nullptr,
         nullptr, nullptr, "mobile"},
        {"com.quillon.meshold", "com.quillon.meshold",
         asTheAgent(R"({"type":{"$uint64":40002},"event_token":{"$uint64":7}})"), "com.quillon.meshold.user_event_agent",
         Value(true), "_wireless", everyReplyHas(R"("error":1)", 2), silentForTheServedWait,
         "error EPERM to the check-in and the unmap", "/usr/local/bin/kestrosctl", nullptr, nullptr, nullptr, "mobile"},
        {"com.quillon.nearbeld", "com.quillon.nearbeld", nearbeldZones(), "com.quillon.nearbeld-location", Value(true),
         "mobile", zoneRefused, zoneTaken, "kZoneScannerUnauthorized, no zone tracked", "/usr/local/bin/kestrosctl",
         nullptr, nullptr, "kZonesCurrentZonesInfo"},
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
