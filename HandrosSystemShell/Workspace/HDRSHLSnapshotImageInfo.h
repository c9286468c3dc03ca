/*
 * Carries snapshot and launch image facts as public fields with defaults, and pairs a decoded
 * image with a context for PNG encoding. The records do not check their fields or keep them
 * consistent with each other.
 */
#pragma once

// Plain records that describe a snapshot or default launch image file for the code that picks and
// shows them, and the PNG data provider over a decoded image offered to plug-ins.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Surface.h"

class HDRSHLSnapshotImageInfo {
public:
    // The paths and scene ID are taken by value and moved into the new record.
    static std::shared_ptr<HDRSHLSnapshotImageInfo> snapshotImageInfoWithPath(std::string path, std::string downscaledPath,
                                                                              std::string extendedDataPath,
                                                                              int64_t launchingOrientation,
                                                                              int64_t originalOrientation, std::string sceneID,
                                                                              float width, float height, float scale);
    bool defaultPNG = false;
    std::string path, downscaledPath, extendedDataPath, sceneID;
    float scale = 0;
    // Both start at 1, which prints as portrait.
    int64_t launchingOrientation = 1, originalOrientation = 1;
    float width = 0, height = 0;
    std::string description() const;
    static const char* _stringForInterfaceOrientation(int64_t orientation);
};

// Holds the image itself, where HDRSHLSnapshotImageInfo holds file paths.
class HDRSHLDefaultImageInfo {
public:
    bool hasSnapshot = false;
    bool isDownscaled = false;
    int64_t launchingInterfaceOrientation = 1;
    float launchingScale = 0;
    // Neither of these appears in description(), nor does the image.
    int64_t originalOrientation = 1, currentOrientation = 1;
    std::optional<kestros::ui::Surface> image;
    float launchingWidth = 0, launchingHeight = 0;
    std::string description() const;
    static const char* _stringForInterfaceOrientation(int64_t orientation);
};

// LDSnapshotDataProviderContext derives from this without adding fields, so a field added here
// reaches the scene provider too.
struct HDRSHLSnapshotDataProviderContext {
    std::string sceneID;
    float scale = 2;
    bool opaque = true;
};

// PNG data of a decoded image.
class HDRSHLUIImagePNGSnapshotDataProvider {
public:
    HDRSHLUIImagePNGSnapshotDataProvider(kestros::ui::Surface image, HDRSHLSnapshotDataProviderContext context)
        : image_(std::move(image)), context_(std::move(context)) {}
    // Encodes again on each call, since no result is kept. The context is not consulted: its scale
    // and opacity do not alter the pixels.
    std::optional<std::vector<uint8_t>> fetchData() const;
    const HDRSHLSnapshotDataProviderContext& context() const { return context_; }

private:
    kestros::ui::Surface image_;
    HDRSHLSnapshotDataProviderContext context_;
};
