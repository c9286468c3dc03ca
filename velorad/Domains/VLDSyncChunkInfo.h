#pragma once

// One chunk of changes a domain service produced for a sync request, and the keys that group
// sync requests and anchors.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFSyncInfo.h"
#include "kestros/plist/Value.h"

namespace kestros::vco {
class VCOSyncAnchor;
}

struct VLDSyncChunkInfo {
    std::optional<std::string> pre;       // the anchor before the chunk
    std::optional<std::string> post;      // the anchor after it
    std::optional<std::string> validity;
    // Domain objects in their dictionary form; none counts as empty.
    std::optional<std::vector<kestros::plist::Value>> toAdd;
    std::optional<std::vector<kestros::plist::Value>> toRemove;
};
using VLDSyncChunkInfoPtr = std::shared_ptr<const VLDSyncChunkInfo>;

// "<bundle id>#<slot name>" when both are non-empty, else the sync key (empty when absent).
std::string VLDNormalizedSyncKey(const std::optional<std::string>& key, const std::optional<std::string>& appBundleId,
                                 const std::optional<std::string>& intentSlotName);
std::string VLDNormalizedKeyForSyncInfo(const kestros::af::AFSyncInfo& info);
std::string VLDNormalizedKeyForAnchor(const kestros::vco::VCOSyncAnchor& anchor);
