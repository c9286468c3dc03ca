#pragma once

// Images the shell loaded from application bundles (icons, glance art) are kept by bundle path;
// when an application is updated or removed, what came from its old bundle is dropped so that the
// next use reads the new files. Any queue: the notification icons are drawn off the main queue.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/Image.h"

namespace whirlex {

class WLXBundleImageCache {
public:
    static WLXBundleImageCache& shared();
    // The image `name` of the bundle at that screen scale (0: the main screen's), read once.
    kestros::ui::ImagePtr imageNamed(const std::string& name, const std::filesystem::path& bundlePath,
                                     double screenScale = 0);
    // Drops everything that was loaded from the bundle.
    void dropResourcesForBundle(const std::filesystem::path& bundlePath);
    size_t cachedCount(const std::filesystem::path& bundlePath) const;

private:
    mutable std::mutex m_;
    uint64_t drops_ = 0;
    std::map<std::filesystem::path, std::map<std::pair<std::string, double>, kestros::ui::ImagePtr>> images_;
};

class WLXImageCacheFlusher {
public:
    // Observes the application library while it exists.
    WLXImageCacheFlusher();
    ~WLXImageCacheFlusher();
    WLXImageCacheFlusher(const WLXImageCacheFlusher&) = delete;
    WLXImageCacheFlusher& operator=(const WLXImageCacheFlusher&) = delete;

private:
    struct Observer;
    std::shared_ptr<Observer> observer_;
};

}  // namespace whirlex
