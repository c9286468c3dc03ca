// A message from the coexistence service, as the client's connection hands it over: a QPC body in
// wire form, or (for readable seeds) a property list. Decoding the link preference entries must
// never crash and must keep only entries that carry all three numbers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/DataiRatClient.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    kestros::qpc::ObjectPtr message;
    if (auto body = kestros::qpc::wire::decodeBody(bytes, {})) {
        message = *body;
    } else if (auto value = kestros::plist::decode(bytes)) {
        message = kestros::qpc::fromPlist(*value);
    }
    if (!message) return 0;
    size_t dropped = 0;
    IRatMessageList list = DataiRatClient::decodePreferenceList(message, &dropped);
    kestros::qpc::qpc_object_t args = kestros::qpc::qpc_dictionary_get_dictionary(message, "kMessageArgs");
    size_t offered = kestros::qpc::qpc_array_get_count(kestros::qpc::qpc_dictionary_get_array(args, "kCXOApplicationTypeList"));
    if (list.size() + dropped != offered) kestros::fuzz::fail("an entry was neither kept nor dropped");
    // Encoding what was decoded must work for any values.
    (void)DataiRatClient::encodeListMessage(401, list);
    return 0;
}
