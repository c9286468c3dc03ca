#include "HandrosSystemShell/Workspace/HDRSHLSceneSnapshot.h"

#include <cmath>
#include <functional>

#include "HandrosSystemShell/Workspace/HDRSHLGraphics.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"

namespace scene = kestros::scene;
using kestros::ui::Surface;

HDRSHLSceneSnapshotPtr HDRSHLCaptureSceneSnapshot(const scene::ScenePtr& s, const HDRSHLSceneSnapshotContext& context) {
    if (!s || !s->isValid() || context.scale <= 0) return nullptr;
    int w = static_cast<int>(std::lround(context.frame.width * context.scale));
    int h = static_cast<int>(std::lround(context.frame.height * context.scale));
    if (w <= 0 || h <= 0 || w > Surface::kMaxDimension || h > Surface::kMaxDimension) return nullptr;
    uint32_t hash = static_cast<uint32_t>(std::hash<std::string>()(s->clientBundleIdentifier()));
    auto snapshot = std::make_shared<HDRSHLSceneSnapshot>();
    snapshot->context = context;
    snapshot->surface = Surface::make(w, h, 0xFF000000u | (hash & 0x00FFFFFFu));
    return snapshot;
}

scene::ManifestSnapshotPtr HDRSHLCreateSnapshotForSceneSnapshot(scene::SnapshotManifest& manifest, const HDRSHLSceneSnapshot& snapshot,
                                                                const std::optional<std::string>& name) {
    const auto& context = snapshot.context;
    auto s = scene::SceneManager::sharedInstance().sceneWithIdentifier(context.sceneID);
    if (!s) return nullptr;
    auto entry = manifest.createSnapshotWithGroupID(context.sceneID);
    entry->name = name ? scene::SnapshotManifest::normalizeSnapshotName(*name) : std::string();
    entry->interfaceOrientation = context.interfaceOrientation == 1 ? 1 : s->settings().interfaceOrientation;
    entry->referenceWidth = context.frame.width;
    entry->referenceHeight = context.frame.height;
    entry->imageScale = context.scale;
    auto display = kestros::ui::Screen::main().bounds();
    entry->fullScreen = s->settings().frame.width == display.size.width && s->settings().frame.height == display.size.height;
    entry->contentType = 0;
    // A picture of part of the screen without a name is only good for a few minutes.
    if (!entry->fullScreen && !name) entry->expirationDate = kestros::time::wallSeconds() + 480;
    if (s->isExternalApplicationScene()) {
        const auto& client = s->clientSettings();
        entry->statusBarSettings = scene::SnapshotStatusBarSettings{client.statusBarHidden, client.statusBarStyle};
        entry->compatibilityMode = client.compatibilityMode;
        entry->backgroundStyle = client.backgroundStyle;
    }
    return entry;
}

Surface WLXImageFromIOSurface(const Surface& surface, bool opaque) {
    Surface out = surface;
    if (opaque)
        for (auto& p : out.pixels) p |= 0xFF000000u;
    return out;
}

LDSceneSnapshotDataProvider::LDSceneSnapshotDataProvider(HDRSHLSceneSnapshotPtr snapshot) : snapshot_(std::move(snapshot)) {
    if (!snapshot_) return;
    context_.sceneID = snapshot_->context.sceneID;
    context_.scale = static_cast<float>(snapshot_->context.scale);
    context_.opaque = snapshot_->context.opaque;
}

std::optional<std::vector<uint8_t>> LDSceneSnapshotDataProvider::fetchImageData() {
    if (!snapshot_) return std::nullopt;
    Surface image;
    if (snapshot_->surface) {
        image = WLXImageFromIOSurface(*snapshot_->surface, context_.opaque);
    } else if (snapshot_->image) {
        image = *snapshot_->image;
        if (std::fabs(scaleFactor_ - 1.0) > 1e-9) {
            // The point size times the factor, made integral in pixels at the context's scale.
            double scale = context_.scale > 0 ? context_.scale : 1;
            double w = std::ceil(image.width / scale * scaleFactor_ * scale - 1e-9);
            double h = std::ceil(image.height / scale * scaleFactor_ * scale - 1e-9);
            image = hdrshlg_resizeImageToSize(image, static_cast<int>(w), static_cast<int>(h));
            if (context_.opaque)
                for (auto& p : image.pixels) p |= 0xFF000000u;
        }
    } else {
        return std::nullopt;
    }
    auto png = kestros::ui::encodePNG(image);
    if (!png.ok()) return std::nullopt;
    return std::move(*png);
}

std::optional<std::vector<uint8_t>> HDRSHLIOSurfacePNGSnapshotDataProvider::fetchData() const {
    Surface image = shouldRotate_ ? WLXImageFromIOSurface(surface_, context_.opaque) : surface_;
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    auto png = kestros::ui::encodePNG(image);
    if (!png.ok()) return std::nullopt;
    return std::move(*png);
}
