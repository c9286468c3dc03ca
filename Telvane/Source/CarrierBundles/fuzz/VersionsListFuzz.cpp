// A versions list from the update server: decoded, its match collection built, its table's
// canonical digest and signature checked and its criteria matched, without a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Telvane/Source/CarrierBundles/CarrierBundleDigest.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "kestros/plist/Serialization.h"

namespace plist = kestros::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto list = plist::decode(std::span<const uint8_t>(data, size));
    if (!list || !list->isDictionary()) return 0;
    (void)computeDictionaryDigest(*list);
    (void)verifySignedDictionary(*list);
    (void)CarrierBundleUpdateHandler::buildBundleMatchCollection(*list);
    (void)CarrierBundleUpdateHandler::copyVerifiedBundlesByProductVersion(*list);
    // No table verifies without a signer key, so nothing is ever downloaded here.
    const plist::Value request = plist::Value::dictionary(
        {{"kBundleUpdateCheckCriteria",
          plist::Value::array({plist::Value::dictionary({{"InternationalMobileSubscriberIdentity", "310410123456789"},
                                                         {"GID1", "A1"}}),
                               plist::Value::dictionary({{"kFNKPostponementInfoCarrierID", "1187"}})})}});
    (void)CarrierBundleUpdateHandler::create(request, BundleUpdateCheckTrigger::kUser)->checkCriteria(*list);
    return 0;
}
