// The context a client sends with a snapshot request is outside input: any bytes either do not
// decode or give a request whose scale can be drawn at and whose frame is the scene's.

#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value.ok()) return 0;
    const kestros::scene::SceneRect frame{0, 0, 198, 242};
    auto r = HDRSHLSceneManager::snapshotRequestFromContext(*value, frame);
    if (!(r.scale > 0 && r.scale <= 4)) kestros::fuzz::fail("scale out of range");
    if (!(r.frame == frame)) kestros::fuzz::fail("frame not the scene's");
    if (r.expirationDate && !std::isfinite(*r.expirationDate)) kestros::fuzz::fail("expiration not finite");
    return 0;
}
