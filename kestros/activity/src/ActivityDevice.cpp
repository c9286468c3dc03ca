#include "kestros/activity/ActivityDevice.h"

namespace kestros::activity {

KRDevice KRDevice::fromRecord(const bt::DeviceRecord& r) {
    return KRDevice{r.uniqueID, r.name, r.modelIdentifier, r.productName, r.buildVersion};
}

bt::DeviceRecord KRDevice::record() const {
    return bt::DeviceRecord{uniqueID, name, modelIdentifier, productName, buildVersion};
}

}  // namespace kestros::activity
