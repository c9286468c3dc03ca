#include "QRM/Modules/SMS/PropertyCodecs.h"

#include <cctype>
#include <climits>
#include <mutex>

#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

namespace qpc = kestros::qpc;

namespace {

// A decimal number at the start of `text` (blanks skipped, optional sign); none when there is
// no digit or the number leaves the range.
std::optional<int64_t> leadingNumber(const std::string& text, bool allowSign, int64_t min, int64_t max) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (allowSign && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    int64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > max + 1) return std::nullopt;  // also stops before 64-bit overflow
    }
    if (negative) v = -v;
    if (v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace

namespace rest {

qpc_object_t write_rest_value(const CallStateSummary& state) {
    qpc_object_t d = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_bool(d, "active", state.active);
    qpc::qpc_dictionary_set_bool(d, "voip", state.voip);
    return d;
}

qpc_object_t write_rest_value(const CurrentEmergencyCallBackMode& mode) {
    qpc_object_t d = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(d, "type", static_cast<uint32_t>(mode.type));
    qpc::qpc_dictionary_set_bool(d, "active", mode.active);
    return d;
}

void read_rest_value(const qpc_object_t& value, CurrentEmergencyCallBackMode& mode) {
    mode = {};
    if (!value || qpc::qpc_get_type(value) != qpc::QPC_TYPE_DICTIONARY) return;
    mode.type = static_cast<int32_t>(qpc::qpc_dictionary_get_int64(value, "type"));
    mode.active = qpc::qpc_dictionary_get_bool(value, "active");
}

qpc_object_t write_rest_value(int32_t wifiStatus) {
    const char* name = wifiStatus == 0 ? "kUnavailable" : wifiStatus == 1 ? "kAvailable" : "???";
    qpc_object_t d = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(d, "status", (std::to_string(wifiStatus) + ":" + name).c_str());
    return d;
}

void read_rest_value(const qpc_object_t& value, WifiStatus& status) {
    if (!value || qpc::qpc_get_type(value) != qpc::QPC_TYPE_DICTIONARY) return;
    const char* text = qpc::qpc_dictionary_get_string(value, "status");
    auto n = leadingNumber(text ? text : "", true, INT32_MIN, INT32_MAX);
    if (n) status = static_cast<WifiStatus>(static_cast<uint8_t>(*n));
}

int64_t wifiStatusNumber(const qpc_object_t& value) {
    if (value && qpc::qpc_get_type(value) == qpc::QPC_TYPE_INT64) return qpc::qpc_int64_get_value(value);
    WifiStatus status = WifiStatus::kUnavailable;
    read_rest_value(value, status);
    return static_cast<int64_t>(status);
}

qpc_object_t write_rest_value(const std::optional<qpc_object_t>& element) {
    return element && *element ? *element : qpc::qpc_null_create();
}

}  // namespace rest

int parseSimSlot(const std::string& text) {
    auto n = leadingNumber(text, false, 0, UINT32_MAX);
    return n && (*n == 1 || *n == 2) ? static_cast<int>(*n) : 0;
}

void appendCarrierBundleDeviceFolder(std::string& path) {
    path += getProductCapabilities().fPhoneBundleDirectory ? "Handrel/" : "Tabrel/";
}

void storeMetricWithTimestamp(mtx::metrics::MetricsClient& container, uint32_t metricId, mtx::metrics::MetricRecord* record) {
    if (!record) return;
    if (!record->timestamp) record->timestamp = container.currentTimestamp();
    container.submit(metricId, *record, *record->timestamp);
}

bool callStateName(std::string& out, int32_t state) {
    if (state != 0 && state != 1) return false;
    out = state == 1 ? "kStateActive" : "kStateInactive";
    return true;
}

const char* callTransportName(bool ims) { return ims ? "IMS" : "CS"; }

namespace {
struct WorkspaceOpener {
    std::mutex mutex;
    std::function<void(const std::string&)> open;
};
WorkspaceOpener& workspaceOpener() {
    static auto* w = new WorkspaceOpener;  // never destroyed: callers may run during exit
    return *w;
}
}  // namespace

bool isOpenableURL(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

void setURLWorkspaceOpener(std::function<void(const std::string& url)> opener) {
    auto& w = workspaceOpener();
    std::lock_guard lock(w.mutex);
    w.open = std::move(opener);
}

void openURLWithWorkspace(const std::shared_ptr<const std::string>& url) {
    if (!url) return;
    if (!isOpenableURL(*url)) {
        makeStaticLogger("ps.url").write(fku::level::kInfo, "Not a URL; nothing opened");
        return;
    }
    std::function<void(const std::string&)> open;
    {
        auto& w = workspaceOpener();
        std::lock_guard lock(w.mutex);
        open = w.open;
    }
    if (open) {
        open(*url);
        return;
    }
    // The path may name private settings pages; the scheme says enough.
    makeStaticLogger("ps.url").log(fku::level::kInfo, "No application workspace to open a {} URL",
                                   url->substr(0, url->find(':')));
}
