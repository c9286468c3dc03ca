/*
 * Turns carrier bundle events and states into metric records and sends them to the metrics server.
 * The update functions send at once when called, while the state and schedule records are also
 * sent when the service asks, through callbacks that move to the handler's queue before they touch
 * the handler. Every record leaves through submitRecord, which fetches the connection anew, so a
 * record made while there is no connection is dropped and not kept for later. The enum values are
 * translated to fixed metric numbers first, so the enums and the reported numbers can differ.
 */
#include "Telvane/Source/CarrierBundles/CarrierBundleMetrics.h"

#include <cmath>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace plist = kestros::plist;
using mtx::metrics::MetricRecord;

namespace {
fku::StaticLogger updateLog() { return makeStaticLogger("cb.update"); }
fku::StaticLogger clientLog() { return makeStaticLogger("cb.client"); }

// Callers that already checked for a connection are checked again here, because it is fetched a
// second time and may be gone by then. The timestamp is taken from the connection at the moment of
// sending, not when the record was built.
void submitRecord(uint32_t id, MetricRecord record) {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    connection->submit(id, std::move(record), connection->currentTimestamp());
}

// Shared by the failed, installed and declined records, so that all three describe a bundle with
// the same four keys. It also writes a log line, so call it only once the record is sure to be
// submitted.
plist::Value updateInfo(BundleType type, const std::string& name, const std::string& file, const std::string& version) {
    updateLog().write(fku::level::kInfo, "Filling metric details on bundle update info " + toString(type) + ", " + name +
                                             ", " + file + ", " + version);
    return plist::Value::dictionary({{"kind", plist::Value(int64_t(bundleKindMetricValue(type)))},
                                     {"name", plist::Value(name)},
                                     {"file", plist::Value(file)},
                                     {"version", plist::Value(version)}});
}

// Must agree with the id and type pairs in registerBundleMetricCallbacks, or a query for one id
// would be answered under another. A type without its own case is reported under the carrier id.
uint32_t stateMetricId(BundleType type) {
    switch (type) {
        case BundleType::kOperator: return kMetricBundleStateOperator;
        case BundleType::kBootstrap: return kMetricBundleStateBootstrap;
        case BundleType::kDefault: return kMetricBundleStateDefault;
        default: return kMetricBundleStateCarrier;
    }
}

// The closing slash matters for the prefix test in submitBundleStateMetric: a path in
// "/System/Library/Carrier Bundles2/" does not match.
constexpr const char* kSystemBundlesPrefix = "/System/Library/Carrier Bundles/";
}  // namespace

// These numbers are reported values and do not follow the enum: operator is 2, default 3 and
// bootstrap 4, and everything else counts as carrier, 1.
int32_t bundleKindMetricValue(BundleType type) {
    switch (type) {
        case BundleType::kOperator: return 2;
        case BundleType::kBootstrap: return 4;
        case BundleType::kDefault: return 3;
        default: return 1;
    }
}

// Shifts the enum by one, so 0 becomes 1 and 5 becomes 6. A value outside 0 to 5 also gives 1, the
// same number as the first trigger.
int32_t updateTriggerMetricValue(BundleUpdateCheckTrigger trigger) {
    const auto v = static_cast<int32_t>(trigger);
    return v >= 0 && v <= 5 ? v + 1 : 1;
}

// The four failures that submitUpdateResultMetric reports have their own numbers, 2 to 5; 1 stands
// for any other result.
int32_t updateFailureMetricValue(BundleUpdateResult result) {
    switch (result) {
        case BundleUpdateResult::kFailedToReachServer: return 2;
        case BundleUpdateResult::kMalformedXML: return 3;
        case BundleUpdateResult::kNewUpdateFailed: return 4;
        case BundleUpdateResult::kDownloadFailed: return 5;
        default: return 1;
    }
}

int64_t daysUntilDate(double date) {
    // The cast cuts fractions of a second, then each integer division cuts toward zero: 200000
    // seconds give 55 hours and then 2 days, and a date 90000 seconds in the past gives -25 hours
    // and then -1 day. Anything less than a day away, before or after now, gives 0.
    const auto seconds = static_cast<int64_t>(date - kestros::time::absoluteTime());
    return seconds / 3600 / 24;
}

void submitUpdateCheckMetric(BundleType type, const std::string& bundleName, BundleUpdateCheckTrigger trigger) {
    if (!mtx::metrics::getMetricsServerConnection()) {
        updateLog().write(fku::level::kInfo, "Not submitting metric on update check");
        return;
    }
    updateLog().write(fku::level::kInfo, "Submitting metric on update check with " + toString(type) + ", " +
                                             bundleName + ", " + toString(trigger));
    MetricRecord r;
    // The values are added without names, so their order is part of the format: the trigger first,
    // then the bundle.
    r.add(plist::Value(int64_t(updateTriggerMetricValue(trigger))));
    r.add(plist::Value::dictionary({{"kind", plist::Value(int64_t(bundleKindMetricValue(type)))},
                                    {"name", plist::Value(bundleName)}}));
    submitRecord(kMetricBundleUpdateCheck, std::move(r));
}

void submitUpdateResultMetric(BundleUpdateResult result, BundleType type, const std::string& bundleName,
                              const std::string& fileName, const std::string& version, bool noticeShown) {
    // Read once for all cases, so that the log tells whether the record is submitted or skipped
    // before any work is spent on it.
    const bool connected = mtx::metrics::getMetricsServerConnection() != nullptr;
    MetricRecord r;
    switch (result) {
        case BundleUpdateResult::kFailedToReachServer:
        case BundleUpdateResult::kMalformedXML:
        case BundleUpdateResult::kDownloadFailed:
        case BundleUpdateResult::kNewUpdateFailed:
            if (!connected) {
                updateLog().write(fku::level::kInfo, "Not submitting metric on update failure");
                return;
            }
            updateLog().write(fku::level::kInfo,
                              "Submitting metric on update failure with failure reason: " + toString(result));
            // The three kinds of record differ in length: a failure holds the bundle, the reason
            // and the notice flag, an installation leaves out the reason, and a declined update
            // holds the bundle alone.
            r.add(updateInfo(type, bundleName, fileName, version));
            r.add(plist::Value(int64_t(updateFailureMetricValue(result))));
            r.add(plist::Value(noticeShown));
            submitRecord(kMetricBundleUpdateFailed, std::move(r));
            return;
        case BundleUpdateResult::kNewUpdate:
            if (!connected) {
                updateLog().write(fku::level::kInfo, "Not submitting metric on successful update installation");
                return;
            }
            updateLog().write(fku::level::kInfo, "Submitting metric on successful update installation");
            r.add(updateInfo(type, bundleName, fileName, version));
            r.add(plist::Value(noticeShown));
            submitRecord(kMetricBundleUpdateInstalled, std::move(r));
            return;
        case BundleUpdateResult::kNewUpdateRefused:
            if (!connected) {
                updateLog().write(fku::level::kInfo, "Not submitting metric on successful update declined");
                return;
            }
            updateLog().write(fku::level::kInfo, "Submitting metric on successful update declined");
            r.add(updateInfo(type, bundleName, fileName, version));
            submitRecord(kMetricBundleUpdateDeclined, std::move(r));
            return;
        // Results that are neither a failure, an installation nor a refusal send nothing and log
        // nothing.
        default: return;
    }
}

void registerBundleMetricCallbacks(CarrierBundleHandler& handler) {
    auto connection = mtx::metrics::getMetricsServerConnection();
    // Without a connection no callback is set, and this function does not try again.
    if (!connection) return;
    // The service calls from its own thread: the callbacks hold the handler weakly and only queue.
    CarrierBundleHandler* h = &handler;
    const std::weak_ptr<int> alive = handler.lifetimeToken();
    const std::weak_ptr<kestros::dispatch::Queue> queue = handler.queue();
    // The token is tested twice: on the service's thread, to avoid queuing work for a handler that
    // is gone, and again on the queue, because the handler may have gone while the work waited.
    // The raw pointer is used only after the second test. The weak queue reference keeps these
    // callbacks from prolonging the queue's life.
    auto onHandlerQueue = [h, alive, queue](std::function<void(CarrierBundleHandler&)> work) {
        if (alive.expired()) return;
        auto q = queue.lock();
        if (!q) return;
        q->async([h, alive, work = std::move(work)] {
            if (!alive.expired()) work(*h);
        });
    };
    const std::pair<uint32_t, BundleType> states[] = {{kMetricBundleStateCarrier, BundleType::kCarrier},
                                                      {kMetricBundleStateOperator, BundleType::kOperator},
                                                      {kMetricBundleStateDefault, BundleType::kDefault},
                                                      {kMetricBundleStateBootstrap, BundleType::kBootstrap}};
    for (const auto& [id, type] : states) {
        // The type is copied into the callback, since the callback outlives the loop and a
        // structured binding cannot be captured by name before C++20.
        connection->setQueryCallback(id, [onHandlerQueue, type = type](uint32_t) {
            onHandlerQueue([type](CarrierBundleHandler& handler) {
                clientLog().write(fku::level::kInfo, "Received a call back for state of " + toString(type));
                submitBundleStateMetric(handler, type);
            });
        });
    }
    connection->setQueryCallback(kMetricBundleUpdateSchedule, [onHandlerQueue](uint32_t) {
        onHandlerQueue([](CarrierBundleHandler& handler) { submitUpdateScheduleMetric(handler); });
    });
}

void submitUpdateScheduleMetric(CarrierBundleHandler& handler) {
    const auto date = handler.nextUpdateDate();
    clientLog().write(fku::level::kInfo, "Received a call back for update schedule set to " +
                                             (date ? std::to_string(*date) : std::string("none")));
    // With no check scheduled, the query is logged but gets no record.
    if (!date) return;
    MetricRecord r;
    r.add(plist::Value(daysUntilDate(*date)));
    submitRecord(kMetricBundleUpdateSchedule, std::move(r));
}

void submitBundleStateMetric(CarrierBundleHandler& handler, BundleType type) {
    const auto v = static_cast<int>(type);
    // Stops values outside the range before the handler is asked for their state; stateMetricId
    // would otherwise file them under carrier.
    if (v < 1 || v > 5) return;
    if (!mtx::metrics::getMetricsServerConnection()) return;
    const LinkedBundleInfo& state = handler.getBundleState(type);
    clientLog().write(fku::level::kInfo, "Submitting the state of " + toString(type));
    ScopedReleasePool files;
    plist::Dictionary details;
    // An empty name means no bundle is linked for this type. The bundle fields are then left out,
    // but the record is still sent with whatever the matching info offers, possibly as an empty
    // dictionary.
    if (!state.bundle.name.empty()) {
        details.set("kind", plist::Value(int64_t(bundleKindMetricValue(type))));
        details.set("matched", plist::Value(files.fileNameOfPath(state.bundle.matchedPath)));
        details.set("resolved", plist::Value(files.fileNameOfPath(state.bundle.resolvedPath)));
        details.set("carrierFile", plist::Value(files.fileNameOfPath(state.carrierFilePath)));
        details.set("version", plist::Value(state.bundle.version));
        // Searching backwards from position 0 is a starts-with test. The prefix is tried both
        // under the configured root and as it stands, so a path in either form counts as a system
        // bundle.
        details.set("system", plist::Value(state.bundle.resolvedPath.rfind(kestros::root::path(kSystemBundlesPrefix).string(), 0) == 0 ||
                                           state.bundle.resolvedPath.rfind(kSystemBundlesPrefix, 0) == 0));
    } else {
        clientLog().write(fku::level::kInfo, "State of " + toString(type) + " is not valid");
    }
    if (state.matchingInfo && state.matchingInfo->isDictionary()) {
        if (auto id = state.matchingInfo->getString(kMatchCarrierID)) details.set("carrierID", plist::Value(*id));
        // Only the first seven characters are reported, so "001010123456789" becomes "0010101"; a
        // shorter string goes in whole.
        if (auto imsi = state.matchingInfo->getString(kMatchIMSI))
            details.set("imsiPrefix", plist::Value(imsi->substr(0, 7)));
    }
    MetricRecord r;
    r.add(plist::Value::array({details.freeze()}));
    submitRecord(stateMetricId(type), std::move(r));
}
