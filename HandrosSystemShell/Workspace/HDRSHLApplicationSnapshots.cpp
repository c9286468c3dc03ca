// The application record's snapshots and launch images.
//
// Snapshots live in the snapshot store of the application's caches, one folder per scene group:
// "<name>@<scale>x.png" beside "<name>.plist" with the reference size, orientation, scale,
// expiration and extended data. The picture of a scene is what its client last drew; clients of
// this device draw their scene's background, which the capture takes.

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace fs = std::filesystem;
using kestros::plist::Value;
namespace scene = kestros::scene;

namespace {

// A scene's picture: its client's background colour over the scene's frame.
std::optional<kestros::ui::Surface> captureScene(const scene::ScenePtr& s, const scene::SceneRect& frame, double scale) {
    if (!s || !s->isValid()) return std::nullopt;
    int w = static_cast<int>(std::lround(frame.width * scale)), h = static_cast<int>(std::lround(frame.height * scale));
    if (w <= 0 || h <= 0 || w > kestros::ui::Surface::kMaxDimension || h > kestros::ui::Surface::kMaxDimension) return std::nullopt;
    uint32_t hash = static_cast<uint32_t>(std::hash<std::string>()(s->clientBundleIdentifier()));
    return kestros::ui::Surface::make(w, h, 0xFF000000u | (hash & 0x00FFFFFFu));
}

std::string fileBase(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "snapshot" : out;
}

}  // namespace

fs::path HDRSHLApplication::snapshotDirectory() const {
    return HDRSHLApplicationCachesPath(bundleIdentifier_) / "Snapshots";
}

void HDRSHLApplication::saveSnapshotForScene(const scene::ScenePtr& s, const SnapshotRequest& request,
                                             std::function<void(int64_t)> completion) {
    auto done = [&](int64_t code) {
        if (completion) completion(code);
    };
    if (!s || s->identifier().empty() || request.frame.isEmpty()) {
        kestros::log::message(kestros::log::kNotice, "Unable to save snapshot due to missing information: {}", request.name);
        return done(1);
    }
    if (request.scale <= 0) {
        kestros::log::message(kestros::log::kNotice, "Invalid scale specified for saving a snapshot: {}", request.scale);
        return done(1);
    }
    auto picture = captureScene(s, request.frame, request.scale);
    if (!picture) {
        kestros::log::message(kestros::log::kNotice, "[{}] unable to snapshot scene with context: {}", bundleIdentifier_, request.name);
        return done(4);
    }
    std::optional<Value> extended;
    if (request.archivedExtendedData) {
        // Client data: property-list classes only, and bounded.
        if (request.archivedExtendedData->size() <= kMaxExtendedSnapshotDataBytes) {
            auto u = kestros::plist::Unarchiver::create(*request.archivedExtendedData, {});
            if (u.ok()) extended = u->decodeValue("root");
        }
        if (!extended) kestros::log::message(kestros::log::kNotice, "Dropping extended snapshot data of {}", bundleIdentifier_);
    }
    fs::path dir = snapshotDirectory() / fileBase(s->identifier());
    std::string base = fileBase(request.name);
    fs::path png = dir / (base + HDRSHLScaleSuffixForScale(request.scale) + ".png");
    kestros::plist::Dictionary meta;
    meta.set("name", Value(request.name));
    meta.set("file", Value(png.filename().string()));
    meta.set("width", Value(request.frame.width));
    meta.set("height", Value(request.frame.height));
    meta.set("scale", Value(request.scale));
    meta.set("orientation", Value(int64_t(2)));
    if (request.expirationDate) meta.set("expiration", Value(*request.expirationDate));
    if (extended) meta.set("extendedData", *extended);
    ++snapshotSequence_;
    // Encoding and writing happen on the snapshot queue of the scene; the completion comes back
    // on the main queue once the file is there.
    bool mainScene = _isMainSceneID(s->identifier());
    snapshotQueue(mainScene)->async([dir, png, base, meta = Value(meta), picture = std::move(*picture), completion] {
        HDRSHLEnsureDirectoryExists(dir);
        std::error_code ec;
        // A new snapshot replaces the scene's earlier one of its size and the suspend snapshot.
        for (auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
        bool ok = kestros::ui::writePNG(picture, png).ok();
        if (ok) (void)kestros::plist::writeFile(dir / (base + ".plist"), meta, kestros::plist::Format::Binary);
        kestros::dispatch::Queue::main()->async([completion, ok] {
            if (completion) completion(ok ? 0 : 4);
        });
    });
}

const kestros::dispatch::QueuePtr& HDRSHLApplication::snapshotQueue(bool mainScene) {
    static const auto mainQueue = kestros::dispatch::Queue::createSerial(
        "mainSnapshotQueue", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    static const auto alternate = kestros::dispatch::Queue::createSerial(
        "alternateSnapshotQueue", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    return mainScene ? mainQueue : alternate;
}

void HDRSHLApplication::deleteSnapshotForContext(const std::string& sceneIdentifier, const SnapshotRequest& request,
                                                 std::function<void(int64_t)> completion) {
    if (sceneIdentifier.empty() || request.scale == 0) {
        kestros::log::message(kestros::log::kNotice, "Unable to delete snapshot due to incomplete context: {}", request.name);
        if (completion) completion(1);
        return;
    }
    fs::path dir = snapshotDirectory() / fileBase(sceneIdentifier);
    std::string base = fileBase(request.name);
    snapshotQueue(_isMainSceneID(sceneIdentifier))->async([dir, base, scale = request.scale] {
        std::error_code ec;
        fs::remove(dir / (base + HDRSHLScaleSuffixForScale(scale) + ".png"), ec);
        fs::remove(dir / (base + ".plist"), ec);
    });
    if (completion) completion(0);
}

void HDRSHLApplication::deleteAllSnapshots() {
    snapshotQueue(true)->async([dir = snapshotDirectory()] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
}

void HDRSHLApplication::flushSnapshots() { deleteAllSnapshots(); }

void HDRSHLApplication::flushSnapshotsForSceneID(const std::string& sceneIdentifier) {
    snapshotQueue(_isMainSceneID(sceneIdentifier))->async([dir = snapshotDirectory() / fileBase(sceneIdentifier)] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
}

void HDRSHLApplication::saveSuspendSnapshotForSceneSnapshot(kestros::ui::Surface surface) {
    flushSnapshotsForSceneID(bundleIdentifier_);
    cachedSurface_ = std::move(surface);
    // Kept for 5 s after the last new picture.
    uint64_t gen = ++cachedSurfaceGeneration_;
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(5), [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (!self || self->cachedSurfaceGeneration_ != gen) return;
        self->cachedSurface_.reset();
    });
}

std::optional<fs::path> HDRSHLApplication::snapshotImagePath() const {
    fs::path dir = snapshotDirectory() / fileBase(bundleIdentifier_);
    std::error_code ec;
    std::optional<fs::path> best;
    fs::file_time_type newest{};
    for (auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".png") continue;
        auto t = fs::last_write_time(e.path(), ec);
        if (!best || t > newest) {
            best = e.path();
            newest = t;
        }
    }
    return best;
}

std::optional<Value> HDRSHLApplication::extendedSnapshotData() const {
    auto png = snapshotImagePath();
    if (!png) return std::nullopt;
    fs::path dir = png->parent_path();
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".plist") continue;
        auto r = kestros::plist::readFile(e.path());
        if (r.ok() && r->getString("file").value_or("") == png->filename().string())
            if (auto* v = r->get("extendedData")) return *v;
    }
    return std::nullopt;
}

// ---- launch images ------------------------------------------------------------------------------

std::optional<std::string> HDRSHLApplication::_defaultPNGNameUsingFallbacksForSceneID(const std::string&) const {
    if (auto v = objectForActivationSetting(kHDRSHLActivationSettingLaunchImageName); v && v->isString())
        return v->stringValue();
    if (auto v = defaultValueForKey(kLDDefaultPNGNameKey, presentationIdentifier(), urlScheme()); v && v->isString())
        return v->stringValue();
    const Value& info = info_->infoDictionary;
    if (auto f = info.getString("UILaunchImageFile")) return *f;
    if (auto list = info.getArray("UILaunchImageFile"); list && system_)
        if (auto first = list->getString(size_t(0))) return *first;
    return std::string("Default");
}

std::optional<fs::path> HDRSHLApplication::defaultPNGPathForSceneID(const std::string& sceneIdentifier, double width, double height,
                                                                    double scale, int launchingOrientation, int* imageOrientation,
                                                                    double* resultingScale) const {
    auto name = _defaultPNGNameUsingFallbacksForSceneID(sceneIdentifier);
    if (!name) return std::nullopt;
    std::string base = *name;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    // Names come from the application and from requesters: they may not leave the bundle.
    if (!HDRSHLIsSafeResourceName(base)) {
        kestros::log::message(kestros::log::kNotice, "Refusing launch image name \"{}\" of {}", base, bundleIdentifier_);
        return std::nullopt;
    }
    const fs::path bundle = info_->bundlePath;
    std::vector<std::string> sized{fmt::format("-{:.0f}w-{:.0f}h", width, height), ""};
    std::vector<std::pair<std::string, int>> tags{{HDRSHLImageTagForOrientation(launchingOrientation), launchingOrientation}, {"", 1}};
    std::vector<double> scales;
    for (double s = std::min(scale, 3.0); s >= 1; s -= 1) scales.push_back(s);
    if (scales.empty()) scales.push_back(1);
    for (auto& size : sized)
        for (auto& [tag, orientation] : tags)
            for (double s : scales) {
                fs::path candidate = bundle / (base + size + tag + HDRSHLScaleSuffixForScale(s) + ".png");
                std::error_code ec;
                if (!fs::is_regular_file(candidate, ec)) continue;
                // Only system applications may point their launch image elsewhere.
                if (!system_ && HDRSHLPathIsSymlink(candidate)) continue;
                if (imageOrientation) *imageOrientation = orientation;
                if (resultingScale) *resultingScale = s;
                return candidate;
            }
    return std::nullopt;
}
