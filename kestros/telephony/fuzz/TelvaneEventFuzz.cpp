// Event messages and status words as the telephony daemon sends them to a data-context client, and
// the call-management and pull-possible details its call client reads: each gives a notification,
// none or no status, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelvaneDataContexts.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    plist::Bytes bytes(data, data + size);
    auto value = plist::decodeBinary(bytes);
    if (!value) return 0;
    if (auto n = telephony::FNKNotificationFromEvent(*value)) {
        if (n->first.empty() || !n->second.isDictionary()) fuzz::fail("a notification without a name or details");
    }
    for (int64_t event : {122, 166})
        if (auto n = FNKTelvaneCallSource::callModelNotificationForEvent(event, *value)) {
            if (n->first.empty() || !n->second.isDictionary()) fuzz::fail("a call model notification without a name or details");
        }
    plist::Value status = telephony::FNKDataStatusFromWords(*value);
    if (!status.isNull() && !status.getBool(telephony::kFNKRegistrationDataActive))
        fuzz::fail("a status without its active flag");
    return 0;
}
