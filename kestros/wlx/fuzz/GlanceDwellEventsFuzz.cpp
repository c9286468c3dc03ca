// The usage-prediction service's store of glance dwell events, as another client may have left
// it: any bytes give events or an error; every event kept is whole, and writing the events back
// reads the same.
#include <span>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/wlx/WLXPIBriselSession.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto events = wlx::decodeBriselGlanceDwellEvents(std::span(data, size));
    if (!events) return 0;
    std::vector<plist::Value> values;
    for (auto& e : *events) {
        if (e.bundle.empty()) fuzz::fail("event without bundle kept");
        if (e.endDate && *e.endDate < e.startDate) fuzz::fail("event ending before it starts kept");
        values.push_back(e.toValue());
    }
    auto bytes = plist::encodeBinary(plist::Value::array(std::move(values)));
    if (!bytes) fuzz::fail("events do not encode:", bytes.error().localizedDescription());
    auto again = wlx::decodeBriselGlanceDwellEvents(*bytes);
    if (!again || *again != *events) fuzz::fail("events written back read differently");
    return 0;
}
