#pragma once

// The geo services' resource manifest, as far as apps read it: the active tile group, its
// identifier and how many data providers' attributions it carries. The simulated manifest has one
// tile group; the device simulator and tests set its attributions. Main thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"

namespace kestros::maps {

struct TileGroup {
    uint32_t identifier = 1;
    // The providers whose attribution the map shows (their names).
    std::vector<std::string> attributions;
    size_t attributionsCount() const { return attributions.size(); }
};

class GeoResourceManifest {
public:
    static GeoResourceManifest& sharedManifest() {
        static GeoResourceManifest manifest;
        static std::once_flag once;
        std::call_once(once, [] { registerSingletonReset([] { manifest.activeTileGroup_ = TileGroup{}; }); });
        return manifest;
    }
    const TileGroup& activeTileGroup() const { return activeTileGroup_; }
    void setActiveTileGroup(TileGroup group) { activeTileGroup_ = std::move(group); }

private:
    GeoResourceManifest() = default;
    TileGroup activeTileGroup_;
};

}  // namespace kestros::maps
