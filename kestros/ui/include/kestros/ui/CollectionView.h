#pragma once

// A scroll view of items in sections whose places come from a layout object. The layout answers
// the content size and the attributes (frame, alpha, transform, z order, hidden) of each item;
// only the items whose frames meet the visible bounds have cells, and cells that leave go to a
// pool per reuse identifier for dequeueReusableCell. A layout can be replaced, at once or
// animated: each cell then moves from its place in the old layout to its place in the new one,
// and the content offset becomes what the new layout makes of the current one (its target
// content offset), so that a layout switch need not scroll.
//
// Touches: a finger that comes down on an item highlights it (when the delegate lets it); lifted
// there without a drag, the item is unhighlighted and selected. A drag or a cancelled touch only
// unhighlights it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/ScrollView.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

class CollectionView;
class CollectionViewLayout;
using CollectionViewLayoutPtr = std::shared_ptr<CollectionViewLayout>;

// Where and how one item shows. Frame in the collection view's content space.
struct CollectionViewLayoutAttributes {
    IndexPath indexPath;
    Rect frame;
    double alpha = 1;
    AffineTransform transform = AffineTransform::identity();
    int zIndex = 0;
    bool hidden = false;
    // Fresh attributes of a cell: zero frame, opaque, identity transform.
    static CollectionViewLayoutAttributes forCellWithIndexPath(IndexPath p) {
        CollectionViewLayoutAttributes a;
        a.indexPath = p;
        return a;
    }
};

// The base layout places nothing; subclasses answer the questions below. A layout serves one
// collection view at a time.
class CollectionViewLayout : public std::enable_shared_from_this<CollectionViewLayout> {
public:
    virtual ~CollectionViewLayout() = default;
    // Runs before the collection view asks anything after an invalidation or an install.
    virtual void prepareLayout() {}
    virtual Size collectionViewContentSize() const { return {}; }
    virtual std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& r) const {
        return {};
    }
    virtual std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath p) const {
        return std::nullopt;
    }
    // Asked with the new bounds whenever the collection view's bounds change (a scroll too).
    virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const { return false; }
    // The offset to rest at when this layout is installed, given the current one.
    virtual Point targetContentOffsetForProposedContentOffset(Point proposed) const { return proposed; }
    // The next question of the collection view runs prepareLayout first.
    void invalidateLayout();
    // The collection view this layout is installed in, or nullptr.
    std::shared_ptr<CollectionView> collectionView() const { return collectionView_.lock(); }

private:
    friend class CollectionView;
    std::weak_ptr<CollectionView> collectionView_;
    bool prepared_ = false;
};

enum class CollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// Items in lines: left to right, a new line when the next item would pass the right edge less
// the section inset; lines top to bottom with minimumLineSpacing between them, each as tall as
// its tallest item, items centred vertically in their line. Sections follow one another, each
// within its inset. Sizes come from the delegate's sizeForItem, else itemSize. Vertical only.
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    static std::shared_ptr<CollectionViewFlowLayout> create() { return std::make_shared<CollectionViewFlowLayout>(); }

    Size itemSize() const { return itemSize_; }
    void setItemSize(Size s);
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double s);
    double minimumInteritemSpacing() const { return itemSpacing_; }
    void setMinimumInteritemSpacing(double s);
    EdgeInsets sectionInset() const { return inset_; }
    void setSectionInset(EdgeInsets e);
    CollectionViewScrollDirection scrollDirection() const { return CollectionViewScrollDirection::Vertical; }

    void prepareLayout() override;
    Size collectionViewContentSize() const override { return contentSize_; }
    std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& r) const override;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath p) const override;
    // A width change re-flows the lines.
    bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const override;

private:
    Size itemSize_{50, 50};
    double lineSpacing_ = 10;
    double itemSpacing_ = 10;
    EdgeInsets inset_;
    double preparedWidth_ = 0;
    Size contentSize_;
    std::vector<std::vector<CollectionViewLayoutAttributes>> items_;
};

class CollectionViewCell : public View {
public:
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // The view the cell's content goes in, as large as the cell, above the background view.
    // Made on first use (a view cannot take subviews before it is shared).
    const ViewPtr& contentView();
    // Behind the content, as large as the cell; nullptr for none.
    const ViewPtr& backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewPtr v);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h) { highlighted_ = h; }
    // Called when the collection view hands the cell out again: clears selection and highlight.
    virtual void prepareForReuse() { selected_ = highlighted_ = false; }
    // Takes the layout's attributes (frame, alpha, transform, hidden); subclasses may read more.
    virtual void applyLayoutAttributes(const CollectionViewLayoutAttributes& a);
    void layoutSubviews() override;
    std::string className() const override { return "CollectionViewCell"; }

    explicit CollectionViewCell(std::string reuseIdentifier);

private:
    std::string reuseIdentifier_;
    ViewPtr contentView_;
    ViewPtr backgroundView_;
    bool selected_ = false, highlighted_ = false;
};

using CollectionViewCellPtr = std::shared_ptr<CollectionViewCell>;

// Makes a cell of a subclass whose constructor takes the reuse identifier.
template <class T>
std::shared_ptr<T> makeCollectionViewCell(std::string reuseIdentifier) {
    return makeView<T>(std::move(reuseIdentifier));
}

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSections(CollectionView& c) { return 1; }
    virtual int numberOfItems(CollectionView& c, int section) = 0;
    virtual CollectionViewCellPtr cellForItem(CollectionView& c, IndexPath p) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    // The flow layout's size of an item; nullopt means its itemSize.
    virtual std::optional<Size> sizeForItem(CollectionView& c, CollectionViewLayout& layout, IndexPath p) {
        return std::nullopt;
    }
    virtual bool shouldHighlightItem(CollectionView& c, IndexPath p) { return true; }
    virtual void didHighlightItem(CollectionView& c, IndexPath p) {}
    virtual void didUnhighlightItem(CollectionView& c, IndexPath p) {}
    virtual bool shouldSelectItem(CollectionView& c, IndexPath p) { return true; }
    virtual void didSelectItem(CollectionView& c, IndexPath p) {}
    virtual void didDeselectItem(CollectionView& c, IndexPath p) {}
    virtual void willDisplayCell(CollectionView& c, CollectionViewCell& cell, IndexPath p) {}
    virtual void didEndDisplayingCell(CollectionView& c, CollectionViewCell& cell, IndexPath p) {}
};

class CollectionView : public ScrollView {
public:
    static std::shared_ptr<CollectionView> create(const Rect& frame, CollectionViewLayoutPtr layout);
    template <class T>
    static std::shared_ptr<T> createOfClass(const Rect& frame, CollectionViewLayoutPtr layout) {
        auto c = makeView<T>(frame);
        CollectionView& cv = *c;
        cv.setUp();
        cv.setUpCollection(std::move(layout));
        return c;
    }
    // An animated layout switch outside any animation block runs this long.
    static constexpr double kLayoutTransitionDuration = 0.3;
    // A finger that moves further than this from where it came down no longer highlights.
    static constexpr double kHighlightSlop = 10;

    void setDataSource(std::weak_ptr<CollectionViewDataSource> d);
    // Also the scroll view delegate.
    void setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d);
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return delegate_.lock(); }

    const CollectionViewLayoutPtr& collectionViewLayout() const { return layout_; }
    // Installs layout. Animated: each cell moves from its old place to its new one inside the
    // enclosing animation block, or over kLayoutTransitionDuration when there is none;
    // completion(finished) runs when the cells are in place (at once when not animated, or when
    // an enclosing block animates them). The content offset becomes the new layout's target for
    // the current one. A null layout is refused (assertion).
    void setCollectionViewLayout(CollectionViewLayoutPtr layout, bool animated,
                                 std::function<void(bool finished)> completion = {});

    void registerCell(const std::string& identifier, std::function<CollectionViewCellPtr()> factory);
    // A pooled or newly made cell; an identifier that was never registered is an assertion.
    CollectionViewCellPtr dequeueReusableCell(const std::string& identifier, IndexPath p);

    // Asks the data source again for everything; visible cells go back to the pools.
    void reloadData();
    int numberOfSections() const;
    int numberOfItems(int section) const;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItem(IndexPath p) const;
    std::optional<IndexPath> indexPathForItemAtPoint(Point p) const;
    // The cell of a visible item, or nullptr.
    CollectionViewCellPtr cellForItem(IndexPath p) const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    std::vector<CollectionViewCellPtr> visibleCells() const;

    // Selection, one item at a time. These calls do not tell the delegate; touches do.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    std::vector<IndexPath> indexPathsForSelectedItems() const;
    void selectItem(IndexPath p);
    void deselectItem(IndexPath p);
    // The item under the finger now, if any.
    std::optional<IndexPath> highlightedItem() const { return highlighted_; }

    void layoutSubviews() override;
    std::string className() const override { return "CollectionView"; }

    explicit CollectionView(const Rect& frame) : ScrollView(frame) {}

protected:
    void contentOffsetChanged() override;
    void boundsSizeChanged(Size oldSize) override;

private:
    class HighlightRecognizer;
    void setUpCollection(CollectionViewLayoutPtr layout);
    void ensureLoaded();
    void prepareIfNeeded() const;
    void tile();
    void recycle(IndexPath p, const CollectionViewCellPtr& cell);
    CollectionViewCellPtr makeCell(IndexPath p);
    bool validIndexPath(IndexPath p) const;
    void touchDown(Point at);
    void touchMoved(Point at);
    void touchUp(bool select);

    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    CollectionViewLayoutPtr layout_;
    std::vector<int> counts_;
    bool loaded_ = false;
    bool tiling_ = false;
    // While an animated layout switch runs, cells that left the visible area stay until it ends.
    uint64_t transition_ = 0;
    bool transitioning_ = false;
    CollectionViewLayoutPtr transitionFrom_;
    std::map<IndexPath, CollectionViewCellPtr> visible_;
    std::map<std::string, std::vector<CollectionViewCellPtr>> pool_;
    std::map<std::string, std::function<CollectionViewCellPtr()>> factories_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> highlighted_;
    Point touchStart_;
    bool allowsSelection_ = true;
};

// A view controller whose view is a collection view with the layout it was made with; it is
// the collection view's data source and delegate. Subclasses override the data-source and
// delegate calls.
class CollectionViewController : public ViewController,
                                 public CollectionViewDataSource,
                                 public CollectionViewDelegate {
public:
    explicit CollectionViewController(CollectionViewLayoutPtr layout) : layout_(std::move(layout)) {}
    // The view (loaded on first use).
    std::shared_ptr<CollectionView> collectionView();
    const CollectionViewLayoutPtr& collectionViewLayout() const { return layout_; }
    void loadView() override;
    int numberOfItems(CollectionView& c, int section) override { return 0; }
    CollectionViewCellPtr cellForItem(CollectionView& c, IndexPath p) override;

private:
    CollectionViewLayoutPtr layout_;
};

}  // namespace kestros::ui
