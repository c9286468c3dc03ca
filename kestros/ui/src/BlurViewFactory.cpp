/*
 * Makes image views showing a blurred still of a source view, and caches the still by source
 * address and style. Repeated requests share one image but get a view each, and the still does not
 * follow later changes until invalidateBlursForSource is called.
 */
#include "kestros/ui/BlurViewFactory.h"

#include "kestros/ui/SnapshotView.h"

namespace kestros::ui {

VUKBlurViewFactory& VUKBlurViewFactory::shared() {
    static VUKBlurViewFactory f;
    return f;
}

std::shared_ptr<ImageView> VUKBlurViewFactory::newBlurViewForSource(const View& source, int style) {
    // Entries of sources that went away are dropped (an address may be reused by a new view).
    std::erase_if(cache_, [](const auto& e) { return e.second.source.expired(); });
    const Key key{&source, style};
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        ImagePtr image;
        // A failed snapshot is cached too, as a null image, so it is not tried again until the
        // source is invalidated.
        if (auto snapshot = SnapshotView::ofView(source, false); snapshot && snapshot->image())
            image = blurredImage(*snapshot->image(), style);
        ++stillsMade_;
        it = cache_.emplace(key, Entry{source.shared(), image}).first;
    }
    auto view = ImageView::create(it->second.image);
    view->setFrame(Rect{0, 0, source.bounds().width(), source.bounds().height()});
    return view;
}

void VUKBlurViewFactory::invalidateBlursForSource(const View& source) {
    std::erase_if(cache_, [&](const auto& e) { return e.first.source == &source; });
}

}  // namespace kestros::ui
