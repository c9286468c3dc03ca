#pragma once

// The flat dictionary of a connection's metrics that request metrics log as an analytics event.

#include "kestros/plist/Value.h"
#include "velorad/Connection/VLDConnectionMetrics.h"

// Only present values appear; no metrics give an empty dictionary.
kestros::plist::Value VLDConnectionMetricsCopyDictionary(const VLDConnectionMetrics* metrics);
