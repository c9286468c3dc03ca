#include "Whirlex/Testing/WLXImageCacheFlusher.h"

#include "Whirlex/Glances/WLXGlanceServices.h"

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

WLXBundleImageCache& WLXBundleImageCache::shared() {
    static auto* cache = [] {
        auto* c = new WLXBundleImageCache;
        registerSingletonReset([c] { c->images_.clear(); });
        return c;
    }();
    return *cache;
}

ui::ImagePtr WLXBundleImageCache::imageNamed(const std::string& name, const std::filesystem::path& bundlePath) {
    auto& perBundle = images_[bundlePath];
    if (auto it = perBundle.find(name); it != perBundle.end()) return it->second;
    auto bundle = bundle::Bundle::open(bundlePath);
    if (!bundle) return nullptr;
    auto image = ui::Image::named(name, **bundle);
    if (!image) return nullptr;
    perBundle[name] = *image;
    return *image;
}

void WLXBundleImageCache::dropResourcesForBundle(const std::filesystem::path& bundlePath) {
    if (images_.erase(bundlePath)) KESTROS_LOG(log::kInfo, "Dropped the cached images of {}", bundlePath.string());
}

size_t WLXBundleImageCache::cachedCount(const std::filesystem::path& bundlePath) const {
    auto it = images_.find(bundlePath);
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
    // just before the reload (on the main queue, where the cache lives); otherwise they go at once.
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
