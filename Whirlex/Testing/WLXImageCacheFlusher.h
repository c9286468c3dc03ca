#pragma once

// Images the shell loaded from application bundles (icons, glance art) are kept by bundle path;
// when an application is updated or removed, what came from its old bundle is dropped so that the
// next use reads the new files. Main queue.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/Image.h"

namespace whirlex {

class WLXBundleImageCache {
public:
    static WLXBundleImageCache& shared();
    // The image `name` of the bundle, read once.
    kestros::ui::ImagePtr imageNamed(const std::string& name, const std::filesystem::path& bundlePath);
    // Drops everything that was loaded from the bundle.
    void dropResourcesForBundle(const std::filesystem::path& bundlePath);
    size_t cachedCount(const std::filesystem::path& bundlePath) const;

private:
    std::map<std::filesystem::path, std::map<std::string, kestros::ui::ImagePtr>> images_;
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
