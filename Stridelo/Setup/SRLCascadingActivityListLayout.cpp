/*
 * Computes the start frames of the list's fly-in from sizes fixed at construction. The factory
 * forwards to the constructor, which rounds the geometry to 32-bit precision; a rectangle query
 * then collects the per-row answer for each stored size. No method changes the stored values, so
 * repeated queries give equal frames.
 */
#include "Stridelo/Setup/SRLCascadingActivityListLayout.h"

namespace stridelo {

using kestros::ui::CollectionViewLayoutAttributes;
using kestros::ui::IndexPath;

namespace {
// Sizes and points are 32-bit floats in the list's geometry.
kestros::ui::Size asFloats(kestros::ui::Size s) { return {double(float(s.width)), double(float(s.height))}; }
}  // namespace

SRLCascadingActivityListLayout::SRLCascadingActivityListLayout(std::vector<kestros::ui::Size> itemSizes,
                                                               kestros::ui::Size visibleSize,
                                                               kestros::ui::Size contentSize,
                                                               kestros::ui::Point preservedContentOffset)
    : itemSizes_(std::move(itemSizes)),
      visibleSize_(asFloats(visibleSize)),
      contentSize_(asFloats(contentSize)),
      preservedContentOffset_{double(float(preservedContentOffset.x)), double(float(preservedContentOffset.y))} {
    for (auto& s : itemSizes_) s = asFloats(s);
}

std::shared_ptr<SRLCascadingActivityListLayout> SRLCascadingActivityListLayout::initWithItemSizes(
    std::vector<kestros::ui::Size> itemSizes, kestros::ui::Size visibleSize, kestros::ui::Size contentSize,
    kestros::ui::Point preservedContentOffset) {
    return std::make_shared<SRLCascadingActivityListLayout>(std::move(itemSizes), visibleSize, contentSize,
                                                            preservedContentOffset);
}

// The rectangle is ignored: rows start well below the visible area, so filtering by it could leave
// them without a start frame.
std::vector<CollectionViewLayoutAttributes> SRLCascadingActivityListLayout::layoutAttributesForElementsInRect(
    const kestros::ui::Rect&) const {
    std::vector<CollectionViewLayoutAttributes> out;
    out.reserve(itemSizes_.size());
    for (size_t i = 0; i < itemSizes_.size(); ++i)
        if (auto a = layoutAttributesForItemAtIndexPath({0, int(i)})) out.push_back(*a);
    return out;
}

std::optional<CollectionViewLayoutAttributes> SRLCascadingActivityListLayout::layoutAttributesForItemAtIndexPath(
    IndexPath p) const {
    auto a = CollectionViewLayoutAttributes::forCellWithIndexPath(p);
    if (p.row >= 0 && size_t(p.row) < itemSizes_.size()) {
        const double i = double(p.row);
        // With a visible height of 200, rows 0, 1 and 2 start at y = 200, 400 and 1000. The index
        // is squared as a double, so it cannot overflow an int.
        const float y = float(visibleSize_.height + 200.0 * i * i);
        a.frame = {0, double(y), itemSizes_[size_t(p.row)].width, itemSizes_[size_t(p.row)].height};
    }
    // A row out of range still gets attributes, just without a frame set here.
    return a;
}

}  // namespace stridelo
