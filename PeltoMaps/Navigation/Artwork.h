#pragma once

// Transit line shields: the app's process-wide cache of the map framework's transit artwork
// renderings, and the record that pairs a rendered image with the line's incident badge.
//
// The cache is keyed by everything the rendering depends on (source type, shield text, colour
// and type, icon, screen scale, size), so identical lines are drawn once. It holds at most
// kArtworkCacheCapacity images, dropping the least recently used, and empties on the app's
// memory warning (which the system's memory pressure raises). A rendering that gives no image is not
// cached and is tried again on the next call. Main queue (the cache itself is locked).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Image.h"

namespace peltomaps {

class PeltoNavTransitShieldArtwork {
public:
    PeltoNavTransitShieldArtwork(kestros::ui::ImagePtr image, bool hasIncidentBadge)
        : image_(std::move(image)), hasIncidentBadge_(hasIncidentBadge) {}

    // nullptr when no image could be rendered.
    const kestros::ui::ImagePtr& image() const { return image_; }
    void setImage(kestros::ui::ImagePtr image) { image_ = std::move(image); }
    // The line has a routing incident.
    bool hasIncidentBadge() const { return hasIncidentBadge_; }
    void setHasIncidentBadge(bool badge) { hasIncidentBadge_ = badge; }

private:
    kestros::ui::ImagePtr image_;
    bool hasIncidentBadge_;
};
using PeltoNavTransitShieldArtworkPtr = std::shared_ptr<PeltoNavTransitShieldArtwork>;

// Artwork sizes of the map framework; the route steps' line shields use 1.
inline constexpr int64_t kTransitArtworkSizeRouteStep = 1;

class PeltoTransitArtworkManager {
public:
    static constexpr size_t kArtworkCacheCapacity = 256;

    static PeltoTransitArtworkManager& sharedInstance();

    // A new record for the data source at the size, never nullptr: the cached image, else a fresh
    // rendering (cached when it gave an image), with the source's incident badge flag.
    PeltoNavTransitShieldArtworkPtr loadedArtworkForArtworkDataSource(const kestros::maps::GeoArtworkDataSource& source,
                                                                      int64_t size);

    // The cache key: "%@_%@_%@_%@_%@_%@_%@_%@" of source type, shield text, shield colour string,
    // shield type, carto identifier, default transit type, screen scale and size ("(null)" for the
    // values of a missing shield or icon).
    static std::string _keyForArtwork(const kestros::maps::GeoArtworkDataSource& source, int64_t size, double scale);
    static kestros::ui::ImagePtr _lookupArtworkInCacheWithKey(const std::string& key);
    static void _setArtworkImageInCache(kestros::ui::ImagePtr image, const std::string& key);
    // What the memory warning does.
    static void _emptyArtworkCache();
    static size_t _artworkCacheCount();

    // The rendering (the map framework's by default); a test counts or fails renderings with its
    // own. An empty function restores the default.
    using Renderer = std::function<kestros::ui::ImagePtr(const kestros::maps::GeoArtworkDataSource&, int64_t size,
                                                         double scale)>;
    static void setRenderer(Renderer renderer);

private:
    PeltoTransitArtworkManager() = default;
};

}  // namespace peltomaps
