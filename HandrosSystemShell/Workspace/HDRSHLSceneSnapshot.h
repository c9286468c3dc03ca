#pragma once

// Scene snapshots and what the snapshot store needs from the shell: the picture of a scene taken
// with a snapshot context, the capture that fills a new manifest entry from it, and the PNG data
// providers over a scene snapshot and over a graphics surface.

#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLSnapshotImageInfo.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SnapshotManifest.h"
#include "kestros/ui/Surface.h"

struct HDRSHLSceneSnapshotContext {
    std::string sceneID;
    kestros::scene::SceneRect frame;
    double scale = 2;
    bool opaque = true;
    // 0: the orientation in the scene's settings.
    int64_t interfaceOrientation = 0;
    std::optional<double> expirationDate;
};

// A scene's picture: either the graphics surface the scene was drawn into or a decoded image.
struct HDRSHLSceneSnapshot {
    HDRSHLSceneSnapshotContext context;
    std::optional<kestros::ui::Surface> surface;
    std::optional<kestros::ui::Surface> image;
};
using HDRSHLSceneSnapshotPtr = std::shared_ptr<const HDRSHLSceneSnapshot>;

// The picture of a live scene over the context's frame at its scale: what its client last drew
// (clients of this device draw their scene's background). None for a scene without a client or
// a frame too small or too large to draw.
HDRSHLSceneSnapshotPtr HDRSHLCaptureSceneSnapshot(const kestros::scene::ScenePtr& scene, const HDRSHLSceneSnapshotContext& context);

// A new manifest entry for the snapshot (group: the scene), or none when the scene is gone.
kestros::scene::ManifestSnapshotPtr HDRSHLCreateSnapshotForSceneSnapshot(kestros::scene::SnapshotManifest& manifest,
                                                                          const HDRSHLSceneSnapshot& snapshot,
                                                                          const std::optional<std::string>& name);

// The image of a graphics surface, made opaque when asked (zoom 1, no screen rotation).
kestros::ui::Surface WLXImageFromIOSurface(const kestros::ui::Surface& surface, bool opaque);

struct LDSnapshotDataProviderContext : HDRSHLSnapshotDataProviderContext {};

class LDSceneSnapshotDataProvider : public kestros::scene::SnapshotDataProvider {
public:
    explicit LDSceneSnapshotDataProvider(HDRSHLSceneSnapshotPtr snapshot);
    const LDSnapshotDataProviderContext& context() const { return context_; }
    double scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(double f) { scaleFactor_ = f; }
    // PNG data: the surface when the snapshot has one, else its image redrawn by the scale factor.
    std::optional<std::vector<uint8_t>> fetchImageData() override;

private:
    HDRSHLSceneSnapshotPtr snapshot_;
    LDSnapshotDataProviderContext context_;
    double scaleFactor_ = 1.0;
};

// PNG data of a graphics surface, offered to plug-ins. This device's screens do not rotate, so
// the rotated and the plain copy are the same pixels.
class HDRSHLIOSurfacePNGSnapshotDataProvider {
public:
    HDRSHLIOSurfacePNGSnapshotDataProvider(kestros::ui::Surface surface, HDRSHLSnapshotDataProviderContext context,
                                           bool shouldRotate)
        : surface_(std::move(surface)), context_(std::move(context)), shouldRotate_(shouldRotate) {}
    std::optional<std::vector<uint8_t>> fetchData() const;
    const HDRSHLSnapshotDataProviderContext& context() const { return context_; }

private:
    kestros::ui::Surface surface_;
    HDRSHLSnapshotDataProviderContext context_;
    bool shouldRotate_;
};
