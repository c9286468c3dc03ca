// The APN lists a carrier bundle brings (downloaded bundles are outside input): any property-list
// bytes as {"data": <data bundle "apns">, "carrier": <carrier bundle "apns">, "operator":
// <operator "EULocalBreakOut" "apns">}. Reading them must never crash, and with a data bundle of
// its own no data-bundle record may serve the carrier's types nor a carrier record anything but IM
// over Wi-Fi.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"

namespace {
using kestros::plist::Value;

std::optional<Value> member(const Value& input, const char* key) {
    const Value* v = input.isDictionary() ? input.get(key) : nullptr;
    return v ? std::optional<Value>(*v) : std::nullopt;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto decoded = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!decoded) return 0;
    const Value input = *decoded;
    CB_APN_Storage::setBundleNamesSource([] { return CB_APN_Storage::BundleNames{"Data.bundle", "Carrier.bundle"}; });
    CB_APN_Storage::setReaderForTesting([input](const std::string& domain, const std::string& key) -> std::optional<Value> {
        if (key != "apns") return std::nullopt;
        return member(input, domain == kDataBundleDomain ? "data" : "carrier");
    });
    CB_APN_Storage& store = CB_APN_Storage::instance();
    store.refresh();
    for (uint32_t tech : {4u, 8u, 32u}) {
        for (uint32_t bit = 0; bit < 22; ++bit) {
            const uint32_t mask = 1u << bit;
            if (auto r = store.getAPN(mask, tech, false)) {
                if ((r->typeMask & ~0xffe9cdf9u) != 0)
                    kestros::fuzz::fail("a data-bundle record serves a carrier type");
            }
            if (auto r = store.getAPN(mask, tech, true); r && (r->techTypeMask & ~0x20000u) != 0)
                kestros::fuzz::fail("a record serves more than IM over Wi-Fi with two bundles");
        }
    }
    (void)store.getDefaultTechnology();
    store.dump();

    EULBO_APN_Storage::setFactsSource([] { return EULBO_APN_Storage::Facts{"262", "208", "de", "fr", true, true}; });
    EULBO_APN_Storage::setBundleReaderForTests([input](const std::string& domain, const std::string& key, bool) {
        return domain == kOperatorBundleDomain && key == "apns" ? member(input, "operator") : std::nullopt;
    });
    EULBO_APN_Storage& eu = EULBO_APN_Storage::instance();
    (void)eu.refresh(false, true);
    (void)eu.getAPN(1, 32, false);
    eu.dump();
    return 0;
}
