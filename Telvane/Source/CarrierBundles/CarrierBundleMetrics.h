#pragma once
// Metrics of the carrier bundles: events of the update check (a check started, an update failed,
// installed or declined) and the state records the metrics service may ask for (each bundle
// type's state, the days until the next scheduled update check).
#include <cstdint>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"

class CarrierBundleHandler;

inline constexpr uint32_t kMetricBundleStateCarrier = 524503;
inline constexpr uint32_t kMetricBundleStateOperator = 524504;
inline constexpr uint32_t kMetricBundleStateDefault = 524505;
inline constexpr uint32_t kMetricBundleStateBootstrap = 524506;
inline constexpr uint32_t kMetricBundleUpdateCheck = 524507;
inline constexpr uint32_t kMetricBundleUpdateSchedule = 524508;
inline constexpr uint32_t kMetricBundleUpdateInstalled = 524509;
inline constexpr uint32_t kMetricBundleUpdateFailed = 524510;
inline constexpr uint32_t kMetricBundleUpdateDeclined = 524511;

// The metric encodings: bundle kind, trigger and failure reason.
int32_t bundleKindMetricValue(BundleType type);
int32_t updateTriggerMetricValue(BundleUpdateCheckTrigger trigger);
int32_t updateFailureMetricValue(BundleUpdateResult result);
// Whole days (cut toward zero) from now until date (seconds since 2001-01-01 UTC).
int64_t daysUntilDate(double date);

void submitUpdateCheckMetric(BundleType type, const std::string& bundleName, BundleUpdateCheckTrigger trigger);
void submitUpdateResultMetric(BundleUpdateResult result, BundleType type, const std::string& bundleName,
                              const std::string& fileName, const std::string& version, bool noticeShown);

// On the handler's queue. The queriable callbacks reach the process-wide handler.
void registerBundleMetricCallbacks(CarrierBundleHandler& handler);
void submitUpdateScheduleMetric(CarrierBundleHandler& handler);
void submitBundleStateMetric(CarrierBundleHandler& handler, BundleType type);
