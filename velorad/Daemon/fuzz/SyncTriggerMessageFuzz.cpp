// Messages of the raw sync-trigger service, as the wire delivers them (a QPC message body) or
// written as a property list: each reads as a known message or is refused, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "velorad/Daemon/VLDSyncTriggerMessage.h"

using namespace kestros;

namespace {
void check(const qpc::ObjectPtr& object) {
    auto m = VLDSyncTriggerMessage::from(object);
    if (m) {
        if (m->kind == VLDSyncTriggerMessage::Kind::Defrost && m->syncReason) fuzz::fail("defrost carries a sync reason");
        return;
    }
    if (m.error().domain() != kVLDSyncTriggerErrorDomain) fuzz::fail("refusal in another domain");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    if (!format) return 0;
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
