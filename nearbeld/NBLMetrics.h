#pragma once

// The daemon's records for the platform's diagnostic metrics service, component 0x28. Each
// operation captures its arguments and returns at once; the record is built and submitted on the
// metrics queue. Texts and lists are set only when given; numbers always.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace nearbeld {

using NBLText = std::optional<std::string>;

inline constexpr uint32_t kNBLMetricsComponentId = 0x28;
enum NBLMetricId : uint32_t {
    kMetricBluetoothState = 0x280000,
    kMetricLeConnectionRequest,
    kMetricLeConnectionResult,
    kMetricLeDisconnectionRequest,
    kMetricLeDisconnectionResult,
    kMetricLeSendDataRequest,
    kMetricLeSendDataResult,
    kMetricLeReceiveDataResult,
    kMetricLeScanStartRequest,
    kMetricLeScanStartResult,
    kMetricLeScanStopRequest,
    kMetricLeScanStopResult,
    kMetricLeAdvertiseStartRequest,
    kMetricLeAdvertiseStartResult,
    kMetricLeAdvertiseStopRequest,
    kMetricLeAdvertiseStopResult,
    kMetricLeAddServiceRequest,
    kMetricLeAddServiceResult,
    kMetricLeRemoveServiceRequest,
    kMetricLeDeviceDiscovered,
    kMetricLeStartTrackingPeerResult,
    kMetricLeStopTrackingPeerResult,
    kMetricLeDeviceLost,
};

// "MTXMetricId_Nearbel_BluetoothState" and so on; empty for another id.
std::string NBLMetricName(uint32_t metricId);

// The serial queue "com.quillon.aps.mtx-queue" on the background global queue.
kestros::dispatch::QueuePtr metricsQueue();

void submitBluetoothStateMetric(int32_t state);
void submitLeConnectionRequestMetric(NBLText sessionId, NBLText peerId);
void submitLeConnectionResultMetric(NBLText sessionId, NBLText peerId, NBLText resultText, int32_t resultCode);
void submitLeDisconnectionRequestMetric(NBLText sessionId, NBLText peerId);
void submitLeDisconnectionResultMetric(NBLText sessionId, NBLText peerId, NBLText resultText, int32_t resultCode);
void submitLeSendDataRequestMetric(NBLText sessionId, NBLText peerId, int32_t dataLength);
void submitLeSendDataResultMetric(NBLText sessionId, NBLText peerId, int32_t dataLength, NBLText resultText,
                                  int32_t resultCode);
void submitLeReceiveDataResultMetric(NBLText sessionId, NBLText peerId, int32_t dataLength);
void submitLeScanStartRequestMetric(NBLText sessionId, std::optional<std::vector<std::string>> peers, int32_t type,
                                    int32_t dataLength, int32_t numberOfPeers);
void submitLeScanStartResultMetric(NBLText sessionId, int32_t type, NBLText resultText, int32_t resultCode);
void submitLeScanStopRequestMetric(NBLText sessionId, int32_t type);
void submitLeScanStopResultMetric(NBLText sessionId, int32_t type);
void submitLeAdvertiseStartRequestMetric(NBLText sessionId, int32_t type, int32_t dataLength);
void submitLeAdvertiseStartResultMetric(NBLText sessionId, int32_t type, NBLText resultText, int32_t resultCode);
void submitLeAdvertiseStopRequestMetric(NBLText sessionId, int32_t type);
void submitLeAdvertiseStopResultMetric(NBLText sessionId, int32_t type);
void submitLeAddServiceRequestMetric(NBLText sessionId, NBLText serviceUuid);
void submitLeAddServiceResultMetric(NBLText sessionId, NBLText serviceUuid, NBLText resultText, int32_t resultCode);
void submitLeRemoveServiceRequestMetric(NBLText sessionId, NBLText serviceUuid);
void submitLeDeviceDiscoveredMetric(NBLText sessionId, NBLText peerId, int32_t type, int32_t signalStrength);
void submitLeStartTrackingPeerResultMetric(NBLText sessionId, NBLText peerId, int32_t type, NBLText resultText,
                                           int32_t resultCode);
void submitLeStopTrackingPeerResultMetric(NBLText sessionId, NBLText peerId, int32_t type, NBLText resultText,
                                          int32_t resultCode);
void submitLeDeviceLostMetric(NBLText sessionId, NBLText peerId, int32_t type);

// Test hook: drops the metrics connection, so the next record makes a new one.
void NBLResetMetricsForTesting();

}  // namespace nearbeld
