/*
 * Turns one request dictionary into settings for two radio traces, or into a state dump. The
 * callback parses the request twice, into a QRM part and a DIAG part, logs both, and applies them
 * to the radio module if there is one. Parsing starts from the defaults in the structs and
 * replaces just the texts that are present. A dump takes precedence: neither trace is reconfigured
 * by a request that asks for one.
 */
#include "Telvane/Source/Daemon/MetricsLoggingQuery.h"

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"

namespace {
fku::StaticLogger miscLogger() { return makeStaticLogger("misc"); }

// A missing key counts as false, and so does a text such as "TRUE" or "1", because the comparison
// is exact.
bool flag(const kestros::plist::Value& request, const char* key) {
    auto text = request.getString(key);
    return text && *text == "true";
}

// Leaves the target alone when the key gives no text, so a request without "qrmSize" keeps the
// default "128". The text is not checked to be a number.
void text(const kestros::plist::Value& request, const char* key, std::string& into) {
    if (auto value = request.getString(key)) into = *value;
}
}  // namespace

RadioStackLogRequest parseRadioStackLogRequest(const kestros::plist::Value& request) {
    RadioStackLogRequest r;
    r.enableQRM = flag(request, "enableQRM");
    text(request, "qrmSize", r.qrmSize);
    r.dump = flag(request, "dump");
    text(request, "reason", r.reason);
    r.terminate = flag(request, "terminate");
    return r;
}

DiagLogRequest parseDiagLogRequest(const kestros::plist::Value& request) {
    DiagLogRequest r;
    r.enableDIAG = flag(request, "enableDIAG");
    text(request, "diagSize", r.diagSize);
    text(request, "logView", r.logView);
    text(request, "msgView", r.msgView);
    text(request, "evtView", r.evtView);
    text(request, "generatePlaintext", r.generatePlaintext);
    text(request, "enabledDuringSleep", r.enabledDuringSleep);
    text(request, "stallInterval", r.stallInterval);
    text(request, "stallBehavior", r.stallBehavior);
    // Just this exact spelling of the key replaces the default "8".
    text(request, "snapshotDelayTiime", r.snapshotDelayTiime);
    return r;
}

void applyRadioStackLogRequest(QRMRadioModule& radio, const RadioStackLogRequest& request) {
    const fku::StaticLogger log = miscLogger();
    // Returns before the trace is touched, so enableQRM and qrmSize have no effect in a request
    // with dump set; reason and terminate are used here alone.
    if (request.dump) {
        log.logf(fku::level::kInfo, "Requested to DUMP logs");
        radio.requestDumpState(request.reason.c_str(), request.terminate, 0, 0);
        return;
    }
    log.logf(fku::level::kInfo, "Requested to %sable QRM logs", request.enableQRM ? "en" : "dis");
    const std::string trace = getTraceName(kTraceTypeQRMLog);
    radio.setTraceEnabled(trace, request.enableQRM);
    radio.setTraceProperty(trace, "enableGlobalLogging", "false");
    // A size sent along with a disabling request is ignored: qrmSize "64" with enableQRM false
    // still sets "-1".
    radio.setTraceProperty(trace, "history", request.enableQRM ? request.qrmSize : "-1");
}

void applyDiagLogRequest(QRMRadioModule& radio, const DiagLogRequest& request) {
    miscLogger().logf(fku::level::kInfo, "MTX Log Callback: Requested to %s DIAG logging",
                      request.enableDIAG ? "enable" : "disable");
    const std::string trace = getTraceName(kTraceTypeDIAG);
    radio.setTraceEnabled(trace, request.enableDIAG);
    radio.setTraceProperty(trace, "history", request.enableDIAG ? request.diagSize : "-1");
    // The view, sleep and stall properties are written on enabling alone; disabling leaves their
    // previous values in place.
    if (!request.enableDIAG) return;
    // Pairs each trace property with a pointer into the request, which outlives the loop below. A
    // new DiagLogRequest field reaches the trace only if it gets a row here.
    const std::pair<const char*, const std::string*> kProperties[] = {
        {"log_view", &request.logView},
        {"message_view", &request.msgView},
        {"event_view", &request.evtView},
        {"generate_plaintext", &request.generatePlaintext},
        {"enabled_during_sleep", &request.enabledDuringSleep},
        {"stall_probe_interval", &request.stallInterval},
        {"stall_probe_behavior", &request.stallBehavior},
        {"stop_wait_time", &request.snapshotDelayTiime},
    };
    for (const auto& [key, value] : kProperties) radio.setTraceProperty(trace, key, *value);
}

void handleMetricsLoggingQuery(const kestros::plist::Value& request) {
    const fku::StaticLogger log = miscLogger();
    log.logf(fku::level::kInfo, "Toggling Telvane logging because of MTX callback");
    const RadioStackLogRequest qrm = parseRadioStackLogRequest(request);
    log.logf(fku::level::kInfo, "MTX Log Dict - QRM - (%d, %s, %d, %s, %d)", qrm.enableQRM, qrm.qrmSize.c_str(),
             qrm.dump, qrm.reason.c_str(), qrm.terminate);
    // Null without a radio module, so both uses below are guarded while parsing and logging go on
    // regardless.
    QRMRadioModule* radio = getRadioModule();
    if (radio) applyRadioStackLogRequest(*radio, qrm);
    const DiagLogRequest diag = parseDiagLogRequest(request);
    log.logf(fku::level::kInfo, "MTX Log Dict - DIAG - (%d, %s, %s, %s, %s, %s, %s, %s, %s, %s)", diag.enableDIAG,
             diag.diagSize.c_str(), diag.logView.c_str(), diag.msgView.c_str(), diag.evtView.c_str(),
             diag.generatePlaintext.c_str(), diag.enabledDuringSleep.c_str(), diag.stallInterval.c_str(),
             diag.stallBehavior.c_str(), diag.snapshotDelayTiime.c_str());
    // The dump test is repeated here because the early return in applyRadioStackLogRequest()
    // covers the QRM trace alone.
    if (radio && !qrm.dump) applyDiagLogRequest(*radio, diag);
}
