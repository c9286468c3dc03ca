#include "Whirlex/Testing/WLXImageCacheFlusher.h"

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
        std::vector<std::filesystem::path> paths;
        for (auto& a : apps)
            if (a) paths.push_back(a->bundlePath);
        dispatch::Queue::main()->async([paths] {
            for (auto& p : paths) WLXBundleImageCache::shared().dropResourcesForBundle(p);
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
