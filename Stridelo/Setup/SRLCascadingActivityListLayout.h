#pragma once

// The start state of the activity list's cascade-in: every row below the visible area, further
// down the later the row (visible height + 200 x row²), the list's scroll position kept. The list
// installs it without animation and animates back to its flow layout, so that each row travels
// from here to its place in the same time: far rows travel further and faster, which reads as a
// cascade. Immutable once made.

#include <memory>
#include <optional>
#include <vector>

#include "kestros/ui/CollectionView.h"

namespace stridelo {

class SRLCascadingActivityListLayout : public kestros::ui::CollectionViewLayout {
public:
    // initWithItemSizes:visibleSize:contentSize:preservedContentOffset: one size per row.
    static std::shared_ptr<SRLCascadingActivityListLayout> initWithItemSizes(std::vector<kestros::ui::Size> itemSizes,
                                                                            kestros::ui::Size visibleSize,
                                                                            kestros::ui::Size contentSize,
                                                                            kestros::ui::Point preservedContentOffset);

    const std::vector<kestros::ui::Size>& itemSizes() const { return itemSizes_; }
    kestros::ui::Size visibleSize() const { return visibleSize_; }
    kestros::ui::Size contentSize() const { return contentSize_; }
    kestros::ui::Point preservedContentOffset() const { return preservedContentOffset_; }

    kestros::ui::Size collectionViewContentSize() const override { return contentSize_; }
    // Every row of section 0, whatever the rectangle.
    std::vector<kestros::ui::CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(
        const kestros::ui::Rect& r) const override;
    std::optional<kestros::ui::CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
        kestros::ui::IndexPath p) const override;
    bool shouldInvalidateLayoutForBoundsChange(const kestros::ui::Rect& newBounds) const override { return false; }
    // Switching layouts never scrolls the list.
    kestros::ui::Point targetContentOffsetForProposedContentOffset(kestros::ui::Point proposed) const override {
        return preservedContentOffset_;
    }

    SRLCascadingActivityListLayout(std::vector<kestros::ui::Size> itemSizes, kestros::ui::Size visibleSize,
                                   kestros::ui::Size contentSize, kestros::ui::Point preservedContentOffset);

private:
    std::vector<kestros::ui::Size> itemSizes_;
    kestros::ui::Size visibleSize_;
    kestros::ui::Size contentSize_;
    kestros::ui::Point preservedContentOffset_;
};

}  // namespace stridelo
