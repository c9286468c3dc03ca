// The power log's client library: a thin shell over the power log of the program that loads it.
#include "kestros/metrics/Metrics.h"
#include "kestros/metrics/PowerLogLibrary.h"

extern "C" __attribute__((visibility("default"))) bool PJShouldLogRegisteredEvent(int event, const char* name) {
    return name && kestros::metrics::powerLogShouldLogRegisteredEvent(event, name);
}

extern "C" __attribute__((visibility("default"))) void PJLogRegisteredEvent(int event, const char* name,
                                                                           const void* dictionary) {
    if (!name) return;
    const auto* value = static_cast<const kestros::plist::Value*>(dictionary);
    kestros::metrics::powerLogRegisteredEvent(event, name, value ? *value : kestros::plist::Value::dictionary({}));
}
