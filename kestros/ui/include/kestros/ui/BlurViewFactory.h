#pragma once

// The wrist UI framework's blur view factory: a view showing a blurred still of a source view
// (an alert laid over the app). The blurred still is made once per source and style and shared
// by the views made afterwards, until the source's blurs are invalidated (its content changed).
// Main thread only.

#include <map>
#include <memory>
#include <utility>

#include "kestros/ui/Blur.h"
#include "kestros/ui/Label.h"

namespace kestros::ui {

class VUKBlurViewFactory {
public:
    static VUKBlurViewFactory& shared();
    // A view of the source's size showing its blurred still; an empty image when the source
    // cannot be drawn (empty bounds).
    std::shared_ptr<ImageView> newBlurViewForSource(const View& source, int style = kBlurStyleStandard);
    // The next view for this source is made from a fresh still.
    void invalidateBlursForSource(const View& source);
    // Stills made so far (tests see the cache work).
    int stillsMade() const { return stillsMade_; }

private:
    struct Key {
        const View* source;
        int style;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        std::weak_ptr<const View> source;
        ImagePtr image;
    };
    std::map<Key, Entry> cache_;
    int stillsMade_ = 0;
};

}  // namespace kestros::ui
