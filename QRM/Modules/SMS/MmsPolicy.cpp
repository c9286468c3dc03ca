#include "QRM/Modules/SMS/MmsPolicy.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace mms {

namespace {
fku::StaticLogger controllerLogger() { return makeStaticLogger("mms.controller"); }
}  // namespace

const char* verdictName(MmsPolicyVerdict v) {
    switch (v) {
    case MmsPolicyVerdict::Proceed: return "Proceed";
    case MmsPolicyVerdict::Defer: return "Defer";
    case MmsPolicyVerdict::Reject: return "Reject";
    case MmsPolicyVerdict::WaitForSingleMode: return "WaitForSingleMode";
    }
    return "?";
}

bool mmsOverInternet(const AdmissionInputs& in) {
    return in.internetAvailable && in.mmsAllowedOnInternet && in.radioSimModeSwitchable && in.radioSimModeTwo;
}

bool needsSingleMode(const AdmissionInputs& in) {
    if (!in.radioSimModeSwitchable || in.singleModeHeld) return false;
    if (mmsOverInternet(in)) {
        controllerLogger().write(fku::level::kDebug, "Not switching to single mode since MMS is supported over Internet");
        return false;
    }
    return in.radioSimModeTwo && in.mmsAllowedWhileDataRoaming;
}

MmsPolicyVerdict moPolicy(const AdmissionInputs& in, bool retry) {
    if (!in.mmsOperationAllowed) return MmsPolicyVerdict::Reject;
    if (mmsOverInternet(in)) return MmsPolicyVerdict::Proceed;
    if (needsSingleMode(in)) return MmsPolicyVerdict::WaitForSingleMode;
    if (in.dataContextUsable) return MmsPolicyVerdict::Proceed;
    // A new message is refused at once while the connection is unusable; one given back for a
    // retry waits for a call to end.
    if (!retry) return MmsPolicyVerdict::Reject;
    if (in.callActive && in.maxCallWaitPeriod >= 0) return MmsPolicyVerdict::Proceed;
    return MmsPolicyVerdict::Reject;
}

MmsPolicyVerdict mtPolicy(const AdmissionInputs& in) {
    if (!in.mmsOperationAllowed) return MmsPolicyVerdict::Reject;
    if (mmsOverInternet(in)) return MmsPolicyVerdict::Proceed;
    if (needsSingleMode(in)) return MmsPolicyVerdict::WaitForSingleMode;
    controllerLogger().logf(fku::level::kInfo, "User preference to defer mms: %s", in.fetchDeferred ? "true" : "false");
    if (in.fetchDeferred) return MmsPolicyVerdict::Defer;
    return in.dataContextUsable ? MmsPolicyVerdict::Proceed : MmsPolicyVerdict::Defer;
}

DataConnectionType connectionTypeFor(const AdmissionInputs& in) {
    return mmsOverInternet(in) ? kDataConnectionInternet : kDataConnectionMMS;
}

std::string provisioningBody(const std::string& format, const std::string& imei, const std::string& iccid,
                             const std::string& imsi, const std::string& os) {
    if (format.empty()) return imei + "#" + iccid + "#" + imsi + "#" + os;
    std::vector<std::string> pieces;
    std::string token;
    auto flush = [&] {
        if (token.empty()) return;
        if (token == "imei") {
            pieces.push_back(imei);
        } else if (token == "iccid") {
            pieces.push_back(iccid);
        } else if (token == "imsi") {
            pieces.push_back(imsi);
        } else if (token == "os") {
            pieces.push_back(os);
        } else {
            pieces.push_back(token);
        }
        token.clear();
    };
    for (char c : format) {
        if (c == '#' || c == ',' || c == ' ') {
            flush();
        } else {
            token += c;
        }
    }
    flush();
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) out += (i ? "#" : "") + pieces[i];
    return out;
}

uint32_t defaultCharsetForEncoding(int32_t smsEncoding) {
    return smsEncoding == 1058 || smsEncoding == 2368 ? 36 : 106;
}

std::string locationWithoutQuery(const std::string& location) { return location.substr(0, location.find('?')); }

}  // namespace mms
