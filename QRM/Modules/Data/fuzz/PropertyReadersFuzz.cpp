// A value from the property bus ("sims" elements, "phone_number", "pdc_refresh_complete"), in QPC
// wire form or (for readable seeds) as a property list. Every reader must take any value without
// failing, and a SIM element keeps one entry per element of its "np" array.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/PropertyReaders.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    kestros::qpc::ObjectPtr value;
    if (auto body = kestros::qpc::wire::decodeBody(bytes, {})) {
        value = *body;
    } else if (auto plist = kestros::plist::decode(bytes)) {
        value = kestros::qpc::fromPlist(*plist);
    }
    if (!value) return 0;
    using namespace kestros::qpc;
    SubscriberInfo sim;
    parseSubscriberInfoQpc(sim, value);
    if (qpc_get_type(value) == QPC_TYPE_DICTIONARY) {
        qpc_object_t np = qpc_dictionary_get_value(value, "np");
        const size_t expected = qpc_get_type(np) == QPC_TYPE_ARRAY ? qpc_array_get_count(np) : 0;
        if (sim.np.size() != expected) kestros::fuzz::fail("an np element was lost or invented");
        for (const auto& e : sim.np) {
            if (e.value != 0) kestros::fuzz::fail("an np entry's value is not 0");
        }
    }
    PhoneNumberRecord number;
    parsePhoneNumberRecord(number, value);
    PdcRefreshResult result = 0;
    parsePdcRefreshResult(result, value);
    if (qpc_get_type(value) != QPC_TYPE_DICTIONARY && result != 0) kestros::fuzz::fail("a non-dictionary changed the result");
    return 0;
}
