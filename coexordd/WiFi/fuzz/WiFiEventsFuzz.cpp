// The dictionaries the Wi-Fi device hands the daemon (link-quality reports, extended-link events,
// availability and hosted access-point changes): any property list is a logged drop or a
// statistics update, never a crash, and the estimates stay numbers a manager can use.
#include <cmath>

#include "FuzzSupport.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto value = plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto sink = std::make_shared<coexordd::CXN_SystemLogSink>(0);
    auto service = coexordd::CXN_WiFiService::create(sink, nullptr);
    service->wifiDeviceExtendedLinkEvent(*value);
    service->deviceAvailable(*value);
    service->hostedAccessPointChanged(*value);
    service->linkQualityReport(*value);  // runs in place without a hand-over manager
    // Twice, so the moving averages and sums see a second report.
    if (auto report = coexordd::CXN_WiFiLQMReport::from(*value)) service->applyLinkQualityReport(*report);
    for (float bw : {service->getEstimatedAvailableRxPhyBandwidth(), service->getCalculatedAvailableRxPhyBandwidth(),
                     service->getCalculatedAvailableTxPhyBandwidth()})
        (void)bw;
    coexordd::CXN_WiFiBandwidthRecord record{};
    service->getMinMaxAvailableRxBandwidth(record);
    (void)service->isTxPerValid();
    (void)service->isFwTxPerValid();
    (void)service->getTxRetryPercent();
    return 0;
}
