// An admission ticket as a client may hand it over (any property list): it rebuilds an attribute
// or is refused with a reason, never a crash.
#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/net/UsageBudget.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = plist::decode(std::span<const uint8_t>(data, size));
    if (!decoded) return 0;
    net::BRLSession session(9);
    std::string error;
    auto reanimated = session.attributeFromRepresentation(*decoded, &error);
    if (!reanimated && error.empty()) fuzz::fail("a refused ticket without an error");
    if (!reanimated) return 0;
    auto attribute = reanimated->attributeForKey(net::kBRLAttributeReanimatedInstanceKey);
    if (!attribute || attribute->name().empty()) fuzz::fail("a ticket rebuilt without an attribute");
    auto options = reanimated->valueForKey(net::kBRLAttributeReanimatedOptionKey);
    if (!options.isNull() && !options.isDictionary()) fuzz::fail("options that are no dictionary");
    return 0;
}
