// A second unit including the global events, to check they exist once.
#include "QRM/Source/Common/QRMGlobalEvents.h"

const void* addressOfServiceProvisionedFromSecondUnit() { return &event::global::serviceProvisioned; }
