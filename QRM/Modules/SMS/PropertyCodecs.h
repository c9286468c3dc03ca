#pragma once
// The property-bus forms of values that the call, data and registration components publish and
// observe, and a few small helpers those components share.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "kestros/qpc/Api.h"

namespace mtx::metrics {
class MetricsClient;
struct MetricRecord;
}  // namespace mtx::metrics

enum class WifiStatus : uint8_t { kUnavailable = 0, kAvailable = 1 };

namespace rest {

using kestros::qpc::qpc_object_t;

// {"active", "voip"}
qpc_object_t write_rest_value(const CallStateSummary& state);
// {"type", "active"}; the type as the integer of its unsigned 32-bit value.
qpc_object_t write_rest_value(const CurrentEmergencyCallBackMode& mode);
// Not a dictionary: type 0, inactive; a missing or mistyped entry reads as 0 / false.
void read_rest_value(const qpc_object_t& value, CurrentEmergencyCallBackMode& mode);
// {"status": "<number>:<name>"}, the name "???" for numbers other than 0 and 1.
qpc_object_t write_rest_value(int32_t wifiStatus);
// The number at the start of the status text; `status` keeps its value when the value is no
// dictionary, the text does not begin with a number or the number does not fit 32 bits.
void read_rest_value(const qpc_object_t& value, WifiStatus& status);
// The observers' reading of "/tvn/props/wifi_status": its status number, a bare integer taken as
// it is, 0 (unavailable) for anything unreadable.
int64_t wifiStatusNumber(const qpc_object_t& value);
// One element of "/tvn/props/current_calls": its own value, or QPC null.
qpc_object_t write_rest_value(const std::optional<qpc_object_t>& element);

}  // namespace rest

// "1" or "2" (leading blanks and trailing text allowed); 0 for anything else.
int parseSimSlot(const std::string& text);
// Appends the device-class folder of the carrier bundles ("Handrel/" or "Tabrel/").
void appendCarrierBundleDeviceFolder(std::string& path);
// Stamps a record that has no timestamp and submits it under the metric; nothing for none.
void storeMetricWithTimestamp(mtx::metrics::MetricsClient& container, uint32_t metricId, mtx::metrics::MetricRecord* record);
// "kStateActive" (1), "kStateInactive" (0); false and `out` unchanged for other values.
bool callStateName(std::string& out, int32_t state);
const char* callTransportName(bool ims);

// Opens the URL through the platform's application workspace, without options and without
// looking at the answer; nothing for an empty reference or a text that makes no URL.
void openURLWithWorkspace(const std::shared_ptr<const std::string>& url);
// True when the text makes a URL: a scheme, ":", and no blank or control character.
bool isOpenableURL(const std::string& text);
// The application workspace's opener; none on this device, which has no workspace to hand a
// URL to (the URL is then only logged by its scheme).
void setURLWorkspaceOpener(std::function<void(const std::string& url)> opener);
