/*
 * Turns each submit call into a named record for the metrics service. The public functions only
 * pack their arguments into fields and hand them to build, which queues a block on one serial
 * background queue. That block gets the shared connection, creating it on first use, fills a
 * record and passes it to submitMetric. The service can also ask for the Bluetooth state metric,
 * which is answered from the same queue with a record holding just a timestamp.
 */
#include "nearbeld/NBLMetrics.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/metrics/Metrics.h"
#include "nearbeld/NBLLog.h"

namespace nearbeld {

using kestros::plist::Value;
namespace mtx = kestros::metrics;

namespace {

// Indexed by metric id minus kMetricBluetoothState, so the order must match NBLMetricId entry for
// entry. A name inserted in one place only would mislabel every metric after it.
constexpr const char* kNames[] = {
    "BluetoothState", "LeConnectionRequest", "LeConnectionResult", "LeDisconnectionRequest",
    "LeDisconnectionResult", "LeSendDataRequest", "LeSendDataResult", "LeReceiveDataResult",
    "LeScanStartRequest", "LeScanStartResult", "LeScanStopRequest", "LeScanStopResult",
    "LeAdvertiseStartRequest", "LeAdvertiseStartResult", "LeAdvertiseStopRequest", "LeAdvertiseStopResult",
    "LeAddServiceRequest", "LeAddServiceResult", "LeRemoveServiceRequest", "LeDeviceDiscovered",
    "LeStartTrackingPeerResult", "LeStopTrackingPeerResult", "LeDeviceLost",
};

// One field of a record: none for a text or list the caller did not give.
using Field = std::pair<const char*, std::optional<Value>>;

// An absent text still yields a field, with an empty value that build skips. A text that is
// present but empty is recorded.
Field text(const char* name, const NBLText& v) { return {name, v ? std::optional<Value>(Value(*v)) : std::nullopt}; }
Field number(const char* name, int32_t v) { return {name, Value::integer(int64_t(v))}; }

// Made and used on the metrics queue; the lock is for the test reset between tests.
std::mutex connectionMutex;
// Guarded by connectionMutex. Null until the first record needs it, and again after a reset.
std::shared_ptr<mtx::MetricsConnection> serverConnection;

// Declared early because the callback registered below calls it, while it in turn needs
// metricsServerConnection.
void submitEmptyBluetoothState();

// Returns the cached connection or makes one under the lock. A failed creation leaves the pointer
// null, so the next record tries again.
std::shared_ptr<mtx::MetricsConnection> metricsServerConnection() {
    std::lock_guard l(connectionMutex);
    if (serverConnection) return serverConnection;
    // The static initializer runs once per process, so a connection remade after a reset does not
    // register a second reset hook. The hook takes connectionMutex itself and must not run on a
    // thread that already holds it.
    static const bool resetRegistered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(connectionMutex);
            serverConnection.reset();
        });
        return true;
    }();
    (void)resetRegistered;
    // The component id is passed as text: 0x28 becomes "0x28".
    serverConnection = mtx::MetricsConnection::create(fmt::format("{:#x}", kNBLMetricsComponentId), true);
    if (!serverConnection) return nullptr;
    NBLLog(kNBLLogDetail, "NBLMTX: Created MTX server connection with component ID 0x{:x}", kNBLMetricsComponentId);
    // The callback only queues work. It returns at once and never takes connectionMutex on the
    // caller's thread, which matters because this registration happens while the lock is held. Its
    // argument is ignored, as it is registered for a single metric id.
    serverConnection->registerQueriableMetricCallback(
        [](uint32_t) { metricsQueue()->async([] { submitEmptyBluetoothState(); }); }, kMetricBluetoothState);
    return serverConnection;
}

// Last step for both built and queried records. A missing connection or container drops the record
// silently; a failed submission is logged and not tried again.
void submitMetric(const std::shared_ptr<mtx::MetricRecord>& record, uint32_t metricId) {
    if (!record) {
        NBLLog(kNBLLogError, "NBLMTX: No metric to submit");
        return;
    }
    auto connection = metricsServerConnection();
    if (!connection) return;
    auto container = connection->containerForMetric(metricId);
    if (!container) return;
    container->setMetric(record->className(), record->dictionary());
    if (!connection->submit(metricId, *container))
        NBLLog(kNBLLogDetail, "NBLMTX: Failed to submit MTX metric {}", record->className());
}

// Field names travel as bare pointers and are read after the caller has returned, so they must be
// string literals or otherwise outlive the block. The values are owned by the block.
void build(uint32_t metricId, std::vector<Field> fields) {
    metricsQueue()->async([metricId, fields = std::move(fields)] {
        auto connection = metricsServerConnection();
        if (!connection) return;
        auto record = mtx::MetricRecord::create(NBLMetricName(metricId));
        if (record) {
            // Taken when the block runs, not when the submit function was called, so a backlog on
            // the queue shows up as a later timestamp.
            record->set("timestamp", Value::integer(mtx::getMTXTimestamp()));
            for (const auto& [name, value] : fields)
                if (value) record->set(name, *value);
        }
        // Called even when the record is null, so that submitMetric logs the failure.
        submitMetric(record, metricId);
    });
}

// Runs on the metrics queue already, so it submits directly instead of going through build. No
// "state" field is set, because no state is kept here to report.
void submitEmptyBluetoothState() {
    auto connection = metricsServerConnection();
    if (!connection) return;
    auto record = mtx::MetricRecord::create(NBLMetricName(kMetricBluetoothState));
    if (record) record->set("timestamp", Value::integer(mtx::getMTXTimestamp()));
    submitMetric(record, kMetricBluetoothState);
}

}  // namespace

// The range check comes before the subtraction, which is unsigned and would wrap for a smaller id.
// For example, 0x280007 gives index 7 and "MTXMetricId_Nearbel_LeReceiveDataResult". A metric
// added after kMetricLeDeviceLost needs this upper bound moved as well.
std::string NBLMetricName(uint32_t metricId) {
    if (metricId < kMetricBluetoothState || metricId > kMetricLeDeviceLost) return {};
    return std::string("MTXMetricId_Nearbel_") + kNames[metricId - kMetricBluetoothState];
}

// Being serial, the queue submits records in the order they were queued, and blocks never compete
// to create the connection.
kestros::dispatch::QueuePtr metricsQueue() {
    static std::once_flag once;
    static kestros::dispatch::QueuePtr queue;
    std::call_once(once, [] {
        queue = kestros::dispatch::Queue::createSerial(
            "com.quillon.aps.mtx-queue", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    });
    return queue;
}

void NBLResetMetricsForTesting() {
    // Waits for the blocks queued earlier, so their records still go out on the old connection.
    // Calling this from the metrics queue itself would deadlock.
    metricsQueue()->sync([] {
        std::lock_guard l(connectionMutex);
        serverConnection.reset();
    });
}

void submitBluetoothStateMetric(int32_t state) { build(kMetricBluetoothState, {number("state", state)}); }

void submitLeConnectionRequestMetric(NBLText sessionId, NBLText peerId) {
    build(kMetricLeConnectionRequest, {text("sessionId", sessionId), text("peerId", peerId)});
}
// The result repeats the session and peer of the request, the fields the two records have in
// common.
void submitLeConnectionResultMetric(NBLText sessionId, NBLText peerId, NBLText resultText, int32_t resultCode) {
    build(kMetricLeConnectionResult, {text("sessionId", sessionId), text("peerId", peerId),
                                      text("resultText", resultText), number("resultCode", resultCode)});
}
void submitLeDisconnectionRequestMetric(NBLText sessionId, NBLText peerId) {
    build(kMetricLeDisconnectionRequest, {text("sessionId", sessionId), text("peerId", peerId)});
}
void submitLeDisconnectionResultMetric(NBLText sessionId, NBLText peerId, NBLText resultText, int32_t resultCode) {
    build(kMetricLeDisconnectionResult, {text("sessionId", sessionId), text("peerId", peerId),
                                         text("resultText", resultText), number("resultCode", resultCode)});
}
// Only the length is recorded, never the data itself.
void submitLeSendDataRequestMetric(NBLText sessionId, NBLText peerId, int32_t dataLength) {
    build(kMetricLeSendDataRequest,
          {text("sessionId", sessionId), text("peerId", peerId), number("dataLength", dataLength)});
}
void submitLeSendDataResultMetric(NBLText sessionId, NBLText peerId, int32_t dataLength, NBLText resultText,
                                  int32_t resultCode) {
    build(kMetricLeSendDataResult, {text("sessionId", sessionId), text("peerId", peerId), number("dataLength", dataLength),
                                    text("resultText", resultText), number("resultCode", resultCode)});
}
void submitLeReceiveDataResultMetric(NBLText sessionId, NBLText peerId, int32_t dataLength) {
    build(kMetricLeReceiveDataResult,
          {text("sessionId", sessionId), text("peerId", peerId), number("dataLength", dataLength)});
}
// An absent peer list leaves "peers" out, while an empty one is recorded as an empty array.
// numberOfPeers is the caller's own figure and is not checked against the list.
void submitLeScanStartRequestMetric(NBLText sessionId, std::optional<std::vector<std::string>> peers, int32_t type,
                                    int32_t dataLength, int32_t numberOfPeers) {
    std::optional<Value> list;
    if (peers) {
        std::vector<Value> items;
        for (const auto& p : *peers) items.emplace_back(p);
        list = Value::array(std::move(items));
    }
    build(kMetricLeScanStartRequest, {text("sessionId", sessionId), {"peers", list}, number("type", type),
                                      number("dataLength", dataLength), number("numberOfPeers", numberOfPeers)});
}
void submitLeScanStartResultMetric(NBLText sessionId, int32_t type, NBLText resultText, int32_t resultCode) {
    build(kMetricLeScanStartResult, {text("sessionId", sessionId), number("type", type), text("resultText", resultText),
                                     number("resultCode", resultCode)});
}
void submitLeScanStopRequestMetric(NBLText sessionId, int32_t type) {
    build(kMetricLeScanStopRequest, {text("sessionId", sessionId), number("type", type)});
}
// Unlike the start result, this carries no result text or code, so the record cannot tell success
// from failure. The advertise stop result is the same.
void submitLeScanStopResultMetric(NBLText sessionId, int32_t type) {
    build(kMetricLeScanStopResult, {text("sessionId", sessionId), number("type", type)});
}
void submitLeAdvertiseStartRequestMetric(NBLText sessionId, int32_t type, int32_t dataLength) {
    build(kMetricLeAdvertiseStartRequest,
          {text("sessionId", sessionId), number("type", type), number("dataLength", dataLength)});
}
void submitLeAdvertiseStartResultMetric(NBLText sessionId, int32_t type, NBLText resultText, int32_t resultCode) {
    build(kMetricLeAdvertiseStartResult, {text("sessionId", sessionId), number("type", type),
                                          text("resultText", resultText), number("resultCode", resultCode)});
}
void submitLeAdvertiseStopRequestMetric(NBLText sessionId, int32_t type) {
    build(kMetricLeAdvertiseStopRequest, {text("sessionId", sessionId), number("type", type)});
}
void submitLeAdvertiseStopResultMetric(NBLText sessionId, int32_t type) {
    build(kMetricLeAdvertiseStopResult, {text("sessionId", sessionId), number("type", type)});
}
void submitLeAddServiceRequestMetric(NBLText sessionId, NBLText serviceUuid) {
    build(kMetricLeAddServiceRequest, {text("sessionId", sessionId), text("serviceUuid", serviceUuid)});
}
void submitLeAddServiceResultMetric(NBLText sessionId, NBLText serviceUuid, NBLText resultText, int32_t resultCode) {
    build(kMetricLeAddServiceResult, {text("sessionId", sessionId), text("serviceUuid", serviceUuid),
                                      text("resultText", resultText), number("resultCode", resultCode)});
}
// Removing a service has a request metric only; there is no result id to pair it with.
void submitLeRemoveServiceRequestMetric(NBLText sessionId, NBLText serviceUuid) {
    build(kMetricLeRemoveServiceRequest, {text("sessionId", sessionId), text("serviceUuid", serviceUuid)});
}
// The strength is signed and widened to 64 bits, so negative readings keep their value.
void submitLeDeviceDiscoveredMetric(NBLText sessionId, NBLText peerId, int32_t type, int32_t signalStrength) {
    build(kMetricLeDeviceDiscovered, {text("sessionId", sessionId), text("peerId", peerId), number("type", type),
                                      number("signalStrength", signalStrength)});
}
void submitLeStartTrackingPeerResultMetric(NBLText sessionId, NBLText peerId, int32_t type, NBLText resultText,
                                           int32_t resultCode) {
    build(kMetricLeStartTrackingPeerResult, {text("sessionId", sessionId), text("peerId", peerId), number("type", type),
                                             text("resultText", resultText), number("resultCode", resultCode)});
}
// Here the stop result does carry a text and a code, with the same fields as the start result;
// only the metric id differs.
void submitLeStopTrackingPeerResultMetric(NBLText sessionId, NBLText peerId, int32_t type, NBLText resultText,
                                          int32_t resultCode) {
    build(kMetricLeStopTrackingPeerResult, {text("sessionId", sessionId), text("peerId", peerId), number("type", type),
                                            text("resultText", resultText), number("resultCode", resultCode)});
}
void submitLeDeviceLostMetric(NBLText sessionId, NBLText peerId, int32_t type) {
    build(kMetricLeDeviceLost, {text("sessionId", sessionId), text("peerId", peerId), number("type", type)});
}

}  // namespace nearbeld
