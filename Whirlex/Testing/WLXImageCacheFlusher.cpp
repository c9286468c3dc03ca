#include "Whirlex/Testing/WLXImageCacheFlusher.h"

#include "Whirlex/Glances/WLXGlanceServices.h"

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

namespace {
// One bundle, however its path was written ("a//b/", "a/b").
std::filesystem::path bundleKey(const std::filesystem::path& p) {
    auto k = p.lexically_normal();
    if (!k.has_filename() && k.has_parent_path()) k = k.parent_path();
    return k;
}
}  // namespace

WLXBundleImageCache& WLXBundleImageCache::shared() {
    static auto* cache = [] {
        auto* c = new WLXBundleImageCache;
        registerSingletonReset([c] {
            std::lock_guard lock(c->m_);
            c->images_.clear();
        });
        return c;
    }();
    return *cache;
}

ui::ImagePtr WLXBundleImageCache::imageNamed(const std::string& name, const std::filesystem::path& bundlePath,
                                             double screenScale) {
    const auto key = bundleKey(bundlePath);
    uint64_t generation;
    {
        std::lock_guard lock(m_);
        if (auto b = images_.find(key); b != images_.end())
            if (auto it = b->second.find({name, screenScale}); it != b->second.end()) return it->second;
        generation = drops_;
    }
    // Read outside the lock. What was read while a bundle was dropped may be its old file: it is
    // handed out once but not kept, so the next use reads the new one.
    auto bundle = bundle::Bundle::open(key);
    if (!bundle) return nullptr;
    auto image = ui::Image::named(name, **bundle, screenScale);
    if (!image) return nullptr;
    std::lock_guard lock(m_);
    if (generation != drops_) return *image;
    return images_[key].try_emplace({name, screenScale}, *image).first->second;
}

void WLXBundleImageCache::dropResourcesForBundle(const std::filesystem::path& bundlePath) {
    size_t dropped;
    {
        std::lock_guard lock(m_);
        ++drops_;
        dropped = images_.erase(bundleKey(bundlePath));
    }
    if (dropped) KESTROS_LOG(log::kInfo, "Dropped the cached images of {}", bundlePath.string());
}

size_t WLXBundleImageCache::cachedCount(const std::filesystem::path& bundlePath) const {
    std::lock_guard lock(m_);
    auto it = images_.find(bundleKey(bundlePath));
    return it == images_.end() ? 0 : it->second.size();
}

// The library reports an update as a modification of the application; its bundle path is the
// same, and the files in it are new.
struct WLXImageCacheFlusher::Observer : scene::ApplicationLibraryObserver {
    static void drop(const std::vector<scene::ApplicationInfoPtr>& apps) {
        for (auto& a : apps)
            if (a) dropForApp(a->bundleIdentifier, a->bundlePath);
    }
    // An application with an active glance of its own has the glance reloaded, the images going
    // just before the reload (on the main queue, with the glances); otherwise they go at once.
    static void dropForApp(const std::string& bundleID, const std::filesystem::path& path) {
        dispatch::Queue::main()->async([bundleID, path] {
            std::optional<std::string> glanceID;
            for (auto& g : WLXGlanceManager::sharedInstance()->glances())
                if (g->active() && g->isThirdParty() && g->appBundleID() == bundleID) {
                    glanceID = g->glanceID();
                    break;
                }
            if (!glanceID) {
                WLXBundleImageCache::shared().dropResourcesForBundle(path);
                return;
            }
            WLXGlanceManager::sharedInstance()->reloadGlanceWithGlanceID(
                *glanceID, [path] { dispatch::Queue::main()->sync([path] { WLXBundleImageCache::shared().dropResourcesForBundle(path); }); },
                nullptr);
        });
    }
    void applicationsModified(const std::vector<scene::ApplicationInfoPtr>& apps) override { drop(apps); }
    void applicationsRemoved(const std::vector<scene::ApplicationInfoPtr>& apps) override { drop(apps); }
};

WLXImageCacheFlusher::WLXImageCacheFlusher() : observer_(std::make_shared<Observer>()) {
    scene::ApplicationLibrary::sharedInstance().addObserver(observer_);
}

WLXImageCacheFlusher::~WLXImageCacheFlusher() { scene::ApplicationLibrary::sharedInstance().removeObserver(observer_.get()); }

}  // namespace whirlex
