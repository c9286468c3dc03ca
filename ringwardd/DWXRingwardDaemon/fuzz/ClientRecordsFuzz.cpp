// Records that clients and the paired device send the daemon: dial requests, proxy calls and
// capability states in any property-list form, and the paired host's capabilities message. Each
// decodes or is refused, and what decodes reads back the same.
#include "FuzzSupport.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/plist/Serialization.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    plist::Bytes bytes(data, data + size);
    if (auto m = RWDMessagingCallCapabilitiesState::withData(bytes)) {
        auto again = RWDMessagingCallCapabilitiesState::withData(m->data());
        if (!again || !again->isEqual(*m) ||
            again->visoralVideoAvailable() != m->visoralVideoAvailable())
            fuzz::fail("capabilities message does not read back");
    }
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (!value) return 0;
    if (auto r = DWXDialRequest::fromPlist(*value)) {
        auto again = DWXDialRequest::fromPlist(r->toPlist());
        if (!again || again->toPlist() != r->toPlist()) fuzz::fail("dial request does not read back");
        (void)r->isValid();
        (void)r->description();
    }
    if (auto p = DWXProxyCall::fromPlist(*value)) {
        auto again = DWXProxyCall::fromPlist(p->toPlist());
        if (!again || again->toPlist() != p->toPlist()) fuzz::fail("proxy call does not read back");
    }
    if (auto s = DWXCallCapabilitiesState::fromPlist(*value)) {
        auto again = DWXCallCapabilitiesState::fromPlist(s->toPlist());
        if (!again || !(*again == *s)) fuzz::fail("capabilities state does not read back");
        (void)s->publiclyAccessibleCopy().debugDescription();
    }
    return 0;
}
