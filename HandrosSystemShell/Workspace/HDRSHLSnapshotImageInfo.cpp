/*
 * Fills snapshot records, renders them as text for logs and encodes a decoded image as PNG. The
 * two record classes word orientations differently, so their helpers are not interchangeable.
 */
#include "HandrosSystemShell/Workspace/HDRSHLSnapshotImageInfo.h"

#include <fmt/format.h>

// Leaves defaultPNG at false; a caller describing a default image sets it afterwards.
std::shared_ptr<HDRSHLSnapshotImageInfo> HDRSHLSnapshotImageInfo::snapshotImageInfoWithPath(
    std::string path, std::string downscaledPath, std::string extendedDataPath, int64_t launchingOrientation,
    int64_t originalOrientation, std::string sceneID, float width, float height, float scale) {
    auto i = std::make_shared<HDRSHLSnapshotImageInfo>();
    i->path = std::move(path);
    i->downscaledPath = std::move(downscaledPath);
    i->extendedDataPath = std::move(extendedDataPath);
    i->launchingOrientation = launchingOrientation;
    i->originalOrientation = originalOrientation;
    i->sceneID = std::move(sceneID);
    i->width = width;
    i->height = height;
    i->scale = scale;
    return i;
}

// Anything outside 2 to 4, including 0, reads as "portrait", so the text cannot reveal an unknown
// orientation.
const char* HDRSHLSnapshotImageInfo::_stringForInterfaceOrientation(int64_t o) {
    switch (o) {
        case 2: return "portrait upside down";
        case 3: return "landscape right";
        case 4: return "landscape left";
        default: return "portrait";
    }
}

namespace {
// A size as the platform prints one: "{w, h}".
std::string sizeText(float width, float height) { return fmt::format("{{{}, {}}}", width, height); }
}  // namespace

// The scale prints with six decimals, so 2 appears as 2.000000. The downscaled and extended data
// paths are left out.
std::string HDRSHLSnapshotImageInfo::description() const {
    return fmt::format("<HDRSHLSnapshotImageInfo: {}> <{}>, sceneID: {}, size={}, scale={:f}, lo: {}; oo: {}",
                       static_cast<const void*>(this), path, sceneID, sizeText(width, height), scale,
                       _stringForInterfaceOrientation(launchingOrientation), _stringForInterfaceOrientation(originalOrientation));
}

// Unlike the snapshot version, 1 is an explicit case and unknown values give an empty string.
const char* HDRSHLDefaultImageInfo::_stringForInterfaceOrientation(int64_t o) {
    switch (o) {
        case 1: return "portrait";
        case 2: return "portrait-upside-down";
        case 3: return "landscape-right";
        case 4: return "landscape-left";
        default: return "";
    }
}

// The scale is rounded to a whole number here: 2 prints as "@ 2x".
std::string HDRSHLDefaultImageInfo::description() const {
    return fmt::format("<HDRSHLDefaultImageInfo {}; launchOrientation = {} @ {:.0f}x {}; hasSnapshot = {:d}; isDownscaled = {:d}>",
                       static_cast<const void*>(this), _stringForInterfaceOrientation(launchingInterfaceOrientation), launchingScale,
                       sizeText(launchingWidth, launchingHeight), int(hasSnapshot), int(isDownscaled));
}

// An encoding failure becomes none; the error itself is dropped.
std::optional<std::vector<uint8_t>> HDRSHLUIImagePNGSnapshotDataProvider::fetchData() const {
    auto r = kestros::ui::encodePNG(image_);
    if (!r.ok()) return std::nullopt;
    return *r;
}
