// Analytics events as another process stages them (a property list, one event or an array): each
// reads into events or is refused in the analytics domain, and what reads writes back into a
// form that reads the same again.
#include "FuzzSupport.h"
#include "kestros/af/AFAnalytics.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::af;

namespace {
bool same(const AFAnalyticsEvent& a, const AFAnalyticsEvent& b) {
    return a.type == b.type && a.categoryType == b.categoryType && a.machAbsoluteTime == b.machAbsoluteTime &&
           a.wallNanoseconds == b.wallNanoseconds && a.context == b.context && a.origin.empty() && b.origin.empty();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    if (auto event = AFAnalyticsEventFromPlist(*value)) {
        auto again = AFAnalyticsEventFromPlist(AFAnalyticsEventToPlist(*event));
        if (!again || !same(*again, *event)) fuzz::fail("an event does not read back");
    } else if (event.error().domain() != "AFAnalyticsErrorDomain") {
        fuzz::fail("refusal in another domain");
    }
    if (auto events = AFAnalyticsEventsFromPlist(*value)) {
        if (events->size() > kAFAnalyticsMaxEventsPerMessage) fuzz::fail("more events than a message may carry");
        for (const auto& e : *events) {
            auto again = AFAnalyticsEventFromPlist(AFAnalyticsEventToPlist(e));
            if (!again || !same(*again, e)) fuzz::fail("an event of an array does not read back");
        }
    }
    return 0;
}
