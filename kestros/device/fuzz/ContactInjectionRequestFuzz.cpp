// The contact injection service's requests: a dictionary (the input, decoded as a property list,
// copied key by key into a QPC dictionary) gives an update whose fields are all in the protocol's
// ranges, or a refusal with a reason; never a fault.

#include <cmath>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "kestros/device/MultitouchInjectionRequest.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

namespace {

qpc::qpc_object_t requestOf(const plist::Value& input) {
    auto request = qpc::qpc_dictionary_create();
    for (const auto& [key, v] : input.entries()) {
        if (v.isString()) qpc::qpc_dictionary_set_string(request, key.c_str(), v.stringValue().c_str());
        else if (v.isBool()) qpc::qpc_dictionary_set_bool(request, key.c_str(), v.boolValue());
        else if (v.isNumber() && plist::isFloatKind(v.numberKind())) qpc::qpc_dictionary_set_double(request, key.c_str(), v.asDouble());
        else if (v.isNumber()) qpc::qpc_dictionary_set_int64(request, key.c_str(), v.asInt64());
        else if (v.isData()) qpc::qpc_dictionary_set_value(request, key.c_str(), qpc::qpc_data_create(v.dataValue().data(), v.dataValue().size()));
        else qpc::qpc_dictionary_set_value(request, key.c_str(), qpc::qpc_array_create());
    }
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto input = plist::decode(std::span(data, size));
    if (!input.ok() || !input->isDictionary()) return 0;
    std::string error;
    auto request = device::multitouch::parseContactRequest(requestOf(*input), error);
    if (!request) {
        if (error.empty()) fuzz::fail("refused without a reason");
        return 0;
    }
    if (!error.empty()) fuzz::fail("accepted with an error", error);
    const auto& c = request->contact;
    if (c.stage < 0 || c.stage > 255) fuzz::fail("stage");
    if (!(c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1)) fuzz::fail("position");
    if (!(c.pressure >= 0 && c.pressure <= 10000)) fuzz::fail("pressure");
    if (!(request->delay >= 0 && request->delay <= 10)) fuzz::fail("delay");
    return 0;
}
