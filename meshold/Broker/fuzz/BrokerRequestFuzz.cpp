// Client requests as the wire delivers them (a QPC message body) or written as a property list:
// the envelope, the opportunistic toggle, the settings change, the blocked-cellular notice, the
// pool limit, the interface requests and the endpoint starts each keep only values of their own
// type, never a crash; the fallback deny lists take any text.
#include <climits>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"
#include "meshold/Broker/NETClient.h"

using namespace kestros;

namespace {
// The same object is read as each kind of request in turn, whatever its "type" says, so every
// reader must cope with messages meant for another. An empty field means the value was absent or
// refused, and both are acceptable.
void check(const qpc::ObjectPtr& object) {
    const auto notice = NETCellBlockedNotice::from(object);
    if (notice.pid && qpc::qpc_get_type(notice.pid) != qpc::QPC_TYPE_UINT64) fuzz::fail("pid of another type kept");
    if (notice.uuid && qpc::qpc_get_type(notice.uuid) != qpc::QPC_TYPE_UUID) fuzz::fail("uuid of another type kept");
    if (notice.bundle && qpc::qpc_get_type(notice.bundle) != qpc::QPC_TYPE_STRING) fuzz::fail("bundle of another type kept");
    // A pid is either usable or marked invalid; both at once would leave a caller unable to tell
    // which to believe.
    if (notice.pid && notice.invalidPid) fuzz::fail("pid both kept and refused");
    (void)NETRequestEnvelope::from(object);
    const auto toggle = NETOpportunisticRequest::from(object);
    // The index must lie in 0 to 2147483647, so that narrowing it to a signed 32-bit integer
    // cannot change its value or make it negative.
    if (toggle.ifindex < 0 || toggle.ifindex > INT32_MAX) fuzz::fail("interface index outside 32 bits");
    const auto modify = NETModifySettingsRequest::from(object);
    // The request holds the key without its message type, so the type is looked up again in the
    // original message.
    if (modify.key && qpc::qpc_get_type(qpc::qpc_dictionary_get_value(object, "settings_key")) != qpc::QPC_TYPE_STRING)
        fuzz::fail("key of another type kept");
    const auto pool = NETPoolLimitRequest::from(object);
    if (pool.limit && qpc::qpc_get_type(qpc::qpc_dictionary_get_value(object, "pool_limit")) != qpc::QPC_TYPE_INT64)
        fuzz::fail("limit of another type kept");
    // The name comes straight from the input, which puts arbitrary text through both the exact and
    // the prefix match.
    if (pool.name) {
        (void)NETClient::isBundleIDBlacklistedForFallback(*pool.name);
        (void)NETClient::isBundleIDPrefixBlacklistedForFallback(*pool.name);
    }
    if (NETInterfaceRequest::from(object).ifindex > INT32_MAX) fuzz::fail("interface index outside 32 bits");
    const auto start = NETStartRequest::from(object);
    // A null value passes, since leaving a field out is allowed; a value that is present must have
    // the expected type, and the text names the field that broke the rule.
    auto kept = [](const qpc::ObjectPtr& value, qpc::qpc_type_t type, const char* what) {
        if (value && qpc::qpc_get_type(value) != type) fuzz::fail(what);
    };
    kept(start.parameters, qpc::QPC_TYPE_DICTIONARY, "parameters of another type kept");
    kept(start.networkEndpoint, qpc::QPC_TYPE_DICTIONARY, "endpoint of another type kept");
    kept(start.pathResult, qpc::QPC_TYPE_DICTIONARY, "path of another type kept");
    kept(start.state, qpc::QPC_TYPE_DICTIONARY, "state of another type kept");
    kept(start.networkDescriptionArray, qpc::QPC_TYPE_ARRAY, "descriptions of another type kept");
    kept(start.bootstrapPort, qpc::QPC_TYPE_MACH_SEND, "bootstrap of another type kept");
}
}  // namespace

// Each input is tried twice, first as a wire body and then as a property list. The attempts are
// independent: failing to decode as one does not stop the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    if (auto body = qpc::wire::decodeBody(std::span<const uint8_t>(data, size), {})) check(*body);
    plist::Bytes bytes(data, data + size);
    auto format = plist::sniffFormat(bytes);
    // An unrecognised format ends the run normally, because rejecting input is a valid outcome and
    // the wire attempt has already been made.
    if (!format) return 0;
    // The binary decoder takes the bytes and the other two take text; a recognised format that is
    // neither binary nor JSON goes to the XML decoder.
    auto value = *format == plist::Format::Binary ? plist::decodeBinary(bytes)
               : *format == plist::Format::Json   ? plist::decodeJson(fuzz::text(data, size))
                                                  : plist::decodeXml(fuzz::text(data, size));
    if (value) check(qpc::fromPlist(*value));
    return 0;
}
