/*
 * Shows a data source's items as cells placed by an interchangeable layout, keeping cells just for
 * the visible part. Item counts and layout are computed lazily: setters clear flags, and
 * prepareIfNeeded reads the counts, prepares the layout and sets the content size. tile, run on
 * layout and on scrolling, then compares the layout's attributes with the cells in visible_,
 * recycling some into a pool and making others. A gesture recogniser feeds touches into
 * highlighting and selection. During an animated layout switch the old layout is kept so that
 * incoming cells have a starting place.
 */
#include "kestros/ui/CollectionView.h"

#include <algorithm>
#include <cmath>

#include "kestros/base/Assert.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"

#include "Internal.h"

namespace kestros::ui {

// ---- Layouts ----

void CollectionViewLayout::invalidateLayout() {
    // Nothing is computed here, so several changes in a row cost one preparation at the next use.
    prepared_ = false;
    if (auto c = collectionView()) c->setNeedsLayout();
}

void CollectionViewFlowLayout::setItemSize(Size s) {
    itemSize_ = s;
    invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumLineSpacing(double s) {
    lineSpacing_ = s;
    invalidateLayout();
}

void CollectionViewFlowLayout::setMinimumInteritemSpacing(double s) {
    itemSpacing_ = s;
    invalidateLayout();
}

void CollectionViewFlowLayout::setSectionInset(EdgeInsets e) {
    inset_ = e;
    invalidateLayout();
}

// Fills lines from left to right and starts each section on a new line. In a view 320 wide with
// insets of 10, items 100 wide and a spacing of 5 start at 10 and 115; the third would run from
// 220 to 320, beyond 310, so it wraps. The result depends on the width, the counts and the item
// sizes, not on the scroll position.
void CollectionViewFlowLayout::prepareLayout() {
    items_.clear();
    contentSize_ = {};
    auto cv = collectionView();
    if (!cv) return;
    auto delegate = cv->collectionDelegate();
    const double width = cv->bounds().width();
    preparedWidth_ = width;
    const double right = width - inset_.right;
    double y = 0;
    for (int s = 0; s < cv->numberOfSections(); ++s) {
        std::vector<CollectionViewLayoutAttributes> section;
        y += inset_.top;
        double x = inset_.left;
        double lineTop = y, lineHeight = 0;
        size_t lineStart = 0;
        auto closeLine = [&] {
            // Runs once the line is complete, because its height is not known before. Items are
            // centred on the line: one 40 high beside one 100 high moves down by 30.
            for (size_t i = lineStart; i < section.size(); ++i) {
                auto& f = section[i].frame;
                f.origin.y = lineTop + (lineHeight - f.size.height) / 2;
            }
        };
        const int count = cv->numberOfItems(s);
        for (int i = 0; i < count; ++i) {
            IndexPath p{s, i};
            // The delegate may leave a size out, and the layout's own item size then applies.
            Size size = itemSize_;
            if (delegate)
                if (auto d = delegate->sizeForItem(*cv, *this, p)) size = *d;
            // A size the delegate got wrong (negative, NaN) takes no room.
            if (!(size.width >= 0)) size.width = 0;
            // Written as a negated comparison because NaN fails every ordered comparison and would
            // slip past a plain test for less than 0.
            if (!(size.height >= 0)) size.height = 0;
            // The first item of a line does not wrap, even if it is wider than the view; otherwise
            // it would leave an empty line above it.
            if (section.size() > lineStart && x + size.width > right) {
                closeLine();
                lineTop += lineHeight + lineSpacing_;
                lineHeight = 0;
                lineStart = section.size();
                x = inset_.left;
            }
            auto a = CollectionViewLayoutAttributes::forCellWithIndexPath(p);
            a.frame = Rect{x, lineTop, size.width, size.height};
            section.push_back(a);
            x += size.width + itemSpacing_;
            lineHeight = std::max(lineHeight, size.height);
        }
        closeLine();
        // An empty section still takes up its top and bottom insets.
        y = (section.empty() ? lineTop : lineTop + lineHeight) + inset_.bottom;
        items_.push_back(std::move(section));
    }
    // The content is exactly as wide as the view, whatever the items need, so the lines extend it
    // downwards.
    contentSize_ = Size{width, y};
}

std::vector<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElementsInRect(
    const Rect& r) const {
    std::vector<CollectionViewLayoutAttributes> out;
    for (const auto& section : items_)
        for (const auto& a : section)
            if (a.frame.intersects(r)) out.push_back(a);
    return out;
}

// Out of range gives no attributes, which includes any path asked for before the layout was
// prepared.
std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(
    IndexPath p) const {
    if (p.section < 0 || size_t(p.section) >= items_.size()) return std::nullopt;
    const auto& section = items_[size_t(p.section)];
    if (p.row < 0 || size_t(p.row) >= section.size()) return std::nullopt;
    return section[size_t(p.row)];
}

// Lines break on width alone, so scrolling and height changes keep the prepared items.
bool CollectionViewFlowLayout::shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const {
    return newBounds.width() != preparedWidth_;
}

// ---- Cells ----

CollectionViewCell::CollectionViewCell(std::string reuseIdentifier)
    : View(Rect{}), reuseIdentifier_(std::move(reuseIdentifier)) {}

// Created on first use at the cell's current size; layoutSubviews keeps it in step afterwards.
const ViewPtr& CollectionViewCell::contentView() {
    if (!contentView_) {
        contentView_ = View::create(Rect{0, 0, bounds().width(), bounds().height()});
        // Above the background view, below anything a subclass added itself.
        insertSubview(contentView_, backgroundView_ ? 1 : 0);
    }
    return contentView_;
}

void CollectionViewCell::setBackgroundView(ViewPtr v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    if (backgroundView_) {
        // Inserting at 0 puts it below a content view that already exists. Together with the index
        // chosen in contentView, this gives the same order whichever is made first.
        insertSubview(backgroundView_, 0);
        backgroundView_->setFrame(bounds());
    }
}

void CollectionViewCell::applyLayoutAttributes(const CollectionViewLayoutAttributes& a) {
    // Size and centre, not the frame: the frame of a transformed view is its bounding box. Only
    // what differs is set, so that a layout pass that changes nothing opens no transaction.
    const Rect b{bounds().origin, a.frame.size};
    if (bounds() != b) setBounds(b);
    const Point c{a.frame.midX(), a.frame.midY()};
    if (center() != c) setCenter(c);
    if (transform() != a.transform) setTransform(a.transform);
    if (alpha() != a.alpha) setAlpha(a.alpha);
    if (isHidden() != a.hidden) setHidden(a.hidden);
}

void CollectionViewCell::layoutSubviews() {
    View::layoutSubviews();
    const Rect r{0, 0, bounds().width(), bounds().height()};
    if (contentView_) contentView_->setFrame(r);
    if (backgroundView_) backgroundView_->setFrame(r);
}

// ---- Touches ----

// Watches the touches on the collection view to highlight and select items; it never
// recognises, so it takes nothing from the scroll view's pan or the items' own recognisers.
class CollectionView::HighlightRecognizer : public GestureRecognizer {
public:
    std::weak_ptr<CollectionView> owner;
    bool canPreventGestureRecognizer(const GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const GestureRecognizer&) const override { return false; }
    void touchesBegan(const std::vector<Touch>& t) override {
        auto c = owner.lock();
        if (!c || t.empty()) return;
        if (tracking_) return;  // a second finger changes nothing
        tracking_ = true;
        id_ = t.front().id;
        c->touchDown(t.front().locationIn(c.get()));
    }
    void touchesMoved(const std::vector<Touch>& t) override {
        auto c = owner.lock();
        // Touches other than the tracked one are passed over, so a second finger cannot end or
        // move the highlight.
        for (const auto& touch : t)
            if (c && tracking_ && touch.id == id_) c->touchMoved(touch.locationIn(c.get()));
    }
    void touchesEnded(const std::vector<Touch>& t) override { finish(t, true); }
    void touchesCancelled(const std::vector<Touch>& t) override { finish(t, false); }
    void reset() override { tracking_ = false; }

private:
    // Ends tracking for the followed finger, then fails the recogniser. Failing is done even when
    // the collection view has gone, and a cancelled touch removes the highlight without selecting.
    void finish(const std::vector<Touch>& t, bool lifted) {
        for (const auto& touch : t) {
            if (!tracking_ || touch.id != id_) continue;
            tracking_ = false;
            if (auto c = owner.lock()) c->touchUp(lifted);
            setState(GestureState::Failed);
        }
    }
    bool tracking_ = false;
    uint64_t id_ = 0;
};

// ---- Collection view ----

std::shared_ptr<CollectionView> CollectionView::create(const Rect& frame, CollectionViewLayoutPtr layout) {
    return createOfClass<CollectionView>(frame, std::move(layout));
}

void CollectionView::setUpCollection(CollectionViewLayoutPtr layout) {
    KESTROS_ASSERT(layout != nullptr);
    layout_ = std::move(layout);
    // Layout and view point at each other: the layout reads counts and bounds through this link,
    // and invalidation returns through it. It needs shared(), so this cannot be done in the
    // constructor.
    layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared());
    layout_->prepared_ = false;
    auto h = makeGesture<HighlightRecognizer>();
    h->owner = std::static_pointer_cast<CollectionView>(shared());
    // Cells must go on receiving their own touches while this recogniser watches.
    h->setCancelsTouchesInView(false);
    addGestureRecognizer(h);
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

void CollectionView::setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d) {
    // The same object also serves as the scroll view's delegate. The layout is invalidated because
    // item sizes may come from the delegate.
    delegate_ = d;
    setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
    if (layout_) layout_->invalidateLayout();
}

void CollectionView::registerCell(const std::string& identifier, std::function<CollectionViewCellPtr()> factory) {
    factories_[identifier] = std::move(factory);
}

// A pooled cell is reused before a new one is made, and only a pooled one gets prepareForReuse. If
// the pool is empty, the identifier must have been registered. The index path is not used.
CollectionViewCellPtr CollectionView::dequeueReusableCell(const std::string& identifier, IndexPath) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    KESTROS_ASSERT(it != factories_.end());
    auto cell = it->second();
    KESTROS_ASSERT(cell != nullptr);
    return cell;
}

// Sends all visible cells to the pool and drops selection, highlight, counts and the prepared
// layout. The new counts are read at the next query or layout pass, not here. The delegate is not
// told that the cells went away.
void CollectionView::reloadData() {
    for (auto& [p, cell] : visible_) {
        cell->removeFromSuperview();
        pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
    selected_.reset();
    highlighted_.reset();
    loaded_ = false;
    layout_->prepared_ = false;
    setNeedsLayout();
}

void CollectionView::ensureLoaded() {
    if (loaded_) return;
    // Set before the data source is asked, so that a source which queries the view while answering
    // does not start a second load.
    loaded_ = true;
    counts_.clear();
    auto ds = dataSource_.lock();
    // Without a data source there are no sections, and that stands as loaded until the next
    // reloadData, which setDataSource calls.
    if (!ds) return;
    // Counts from the data source are bounded: a negative one is none.
    const int sections = std::max(0, ds->numberOfSections(*this));
    for (int s = 0; s < sections; ++s) counts_.push_back(std::max(0, ds->numberOfItems(*this, s)));
}

int CollectionView::numberOfSections() const {
    const_cast<CollectionView*>(this)->ensureLoaded();
    return int(counts_.size());
}

int CollectionView::numberOfItems(int section) const {
    const_cast<CollectionView*>(this)->ensureLoaded();
    if (section < 0 || size_t(section) >= counts_.size()) return 0;
    return counts_[size_t(section)];
}

bool CollectionView::validIndexPath(IndexPath p) const {
    return p.row >= 0 && p.row < numberOfItems(p.section);
}

void CollectionView::prepareIfNeeded() const {
    // Order matters: the layout asks for the counts while it prepares, and the content size is
    // known only afterwards. prepared_ is set before the call so that a query made by the layout
    // from inside prepareLayout does not enter it again.
    const_cast<CollectionView*>(this)->ensureLoaded();
    if (layout_->prepared_) return;
    layout_->prepared_ = true;
    layout_->prepareLayout();
    const_cast<CollectionView*>(this)->setContentSize(layout_->collectionViewContentSize());
}

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForItem(IndexPath p) const {
    if (!validIndexPath(p)) return std::nullopt;
    prepareIfNeeded();
    return layout_->layoutAttributesForItemAtIndexPath(p);
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) const {
    prepareIfNeeded();
    std::optional<CollectionViewLayoutAttributes> best;
    // A small rectangle around the point finds the candidates and contains then decides exactly.
    // The highest zIndex wins and the later item wins a tie, which matches the front-to-back order
    // tile gives the cells.
    for (const auto& a : layout_->layoutAttributesForElementsInRect(Rect{p.x - 1, p.y - 1, 2, 2})) {
        if (a.hidden || !validIndexPath(a.indexPath) || !a.frame.contains(p)) continue;
        if (!best || a.zIndex >= best->zIndex) best = a;
    }
    if (!best) return std::nullopt;
    return best->indexPath;
}

// Null for an item that has no cell at the moment, even when its path is valid.
CollectionViewCellPtr CollectionView::cellForItem(IndexPath p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> out;
    for (const auto& [p, cell] : visible_) out.push_back(p);
    return out;
}

std::vector<CollectionViewCellPtr> CollectionView::visibleCells() const {
    std::vector<CollectionViewCellPtr> out;
    for (const auto& [p, cell] : visible_) out.push_back(cell);
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
    if (!selected_) return {};
    return {*selected_};
}

// Holds a single selection, so the previous item is deselected first. No delegate method is called
// from here; touchUp does that for selections made by touch. An item without a cell can be
// selected too, and makeCell marks its cell when it appears.
void CollectionView::selectItem(IndexPath p) {
    if (!validIndexPath(p)) return;
    if (selected_)
        if (auto c = cellForItem(*selected_)) c->setSelected(false);
    selected_ = p;
    if (auto c = cellForItem(p)) c->setSelected(true);
}

void CollectionView::deselectItem(IndexPath p) {
    // A request for any item other than the selected one is ignored.
    if (selected_ != p) return;
    if (auto c = cellForItem(p)) c->setSelected(false);
    selected_.reset();
}

CollectionViewCellPtr CollectionView::makeCell(IndexPath p) {
    auto ds = dataSource_.lock();
    if (!ds) return nullptr;
    auto cell = ds->cellForItem(*this, p);
    KESTROS_ASSERT(cell != nullptr);
    // Set on every cell handed out, since a reused one may still carry the state of its former
    // item.
    cell->setSelected(selected_ == p);
    cell->setHighlighted(highlighted_ == p);
    return cell;
}

void CollectionView::recycle(IndexPath p, const CollectionViewCellPtr& cell) {
    cell->removeFromSuperview();
    // The cell is already back in the pool when the delegate is called, so the delegate should not
    // hold on to it as this item's cell.
    pool_[cell->reuseIdentifier()].push_back(cell);
    if (auto d = delegate_.lock()) d->didEndDisplayingCell(*this, *cell, p);
}

// Brings the cells in line with the layout in three steps: update or recycle those present, make
// the missing ones, then fix their stacking order. The guard is needed because the work done here,
// such as setting the content size, can lead back into this method while the maps are being
// walked.
void CollectionView::tile() {
    if (tiling_) return;
    tiling_ = true;
    prepareIfNeeded();
    const Rect visibleRect = bounds();
    std::map<IndexPath, CollectionViewLayoutAttributes> wanted;
    // Checked again because a layout may return items outside the rectangle or beyond the current
    // counts.
    for (const auto& a : layout_->layoutAttributesForElementsInRect(visibleRect))
        if (validIndexPath(a.indexPath) && a.frame.intersects(visibleRect)) wanted[a.indexPath] = a;
    std::map<IndexPath, int> zOf;
    for (auto it = visible_.begin(); it != visible_.end();) {
        auto w = wanted.find(it->first);
        std::optional<CollectionViewLayoutAttributes> a;
        if (w != wanted.end()) a = w->second;
        // While a layout switch runs, a cell that leaves the visible area still moves to its
        // new place and leaves once the switch ends.
        else if (transitioning_ && validIndexPath(it->first))
            a = layout_->layoutAttributesForItemAtIndexPath(it->first);
        if (!a) {
            // Copied before the erase, which destroys the map entry they came from.
            auto [p, cell] = *it;
            it = visible_.erase(it);
            recycle(p, cell);
            continue;
        }
        it->second->applyLayoutAttributes(*a);
        zOf[it->first] = a->zIndex;
        ++it;
    }
    auto d = delegate_.lock();
    for (const auto& entry : wanted) {
        // Plain references rather than a structured binding, which a lambda may not capture here.
        const auto& p = entry.first;
        const auto& a = entry.second;
        if (visible_.count(p)) continue;
        auto cell = makeCell(p);
        // No cell means the data source has gone, so the remaining items could not be made either.
        if (!cell) break;
        // A cell that comes in with a layout switch starts where the old layout had it.
        std::optional<CollectionViewLayoutAttributes> from;
        if (transitioning_ && transitionFrom_) from = transitionFrom_->layoutAttributesForItemAtIndexPath(p);
        // A reused cell still has its former place; animating this step would make it fly in from
        // there.
        View::performWithoutAnimation([&] { cell->applyLayoutAttributes(from.value_or(a)); });
        visible_[p] = cell;
        zOf[p] = a.zIndex;
        if (d) d->willDisplayCell(*this, *cell, p);
        addSubview(cell);
        // This second placement is outside the no-animation block, so during a switch the cell
        // travels from its old place to the new one.
        if (from) cell->applyLayoutAttributes(a);
    }
    // Higher z in front; equal z in index order.
    std::vector<std::pair<std::pair<int, IndexPath>, CollectionViewCellPtr>> order;
    // The key is zIndex first, then index path: item 5 with z 1 lands in front of item 9 with z 0.
    for (const auto& [p, cell] : visible_) order.push_back({{zOf[p], p}, cell});
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // Reordered only when the cells are not already in that order among the subviews.
    bool ordered = true;
    size_t last = 0;
    // The positions among the subviews must not go down along the sorted list. One step back is
    // enough to bring each cell to the front in turn, which leaves the last one on top.
    for (const auto& [key, cell] : order) {
        const auto& subs = subviews();
        const size_t at = size_t(std::find(subs.begin(), subs.end(), cell) - subs.begin());
        if (at < last) ordered = false;
        last = at;
    }
    if (!ordered)
        for (const auto& [key, cell] : order) bringSubviewToFront(cell);
    tiling_ = false;
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    tile();
}

// Tiles at once rather than on the next layout pass, so cells are there as soon as the offset
// changes. A call that arrives before the layout is set is ignored.
void CollectionView::contentOffsetChanged() {
    if (!layout_) return;
    if (layout_->shouldInvalidateLayoutForBoundsChange(bounds())) layout_->prepared_ = false;
    tile();
}

void CollectionView::boundsSizeChanged(Size oldSize) {
    ScrollView::boundsSizeChanged(oldSize);
    if (!layout_) return;
    if (layout_->shouldInvalidateLayoutForBoundsChange(bounds())) layout_->prepared_ = false;
    // Unlike scrolling, a size change waits for the layout pass, so several changes in a row are
    // tiled together.
    setNeedsLayout();
}

// Prepares the new layout first and asks it where to scroll, then applies size, offset and cell
// positions in one step that can be animated. The old layout stays in transitionFrom_ during an
// animated switch so that tile can place incoming cells where it had them.
void CollectionView::setCollectionViewLayout(CollectionViewLayoutPtr layout, bool animated,
                                             std::function<void(bool finished)> completion) {
    KESTROS_ASSERT(layout != nullptr);
    auto old = layout_;
    // The old layout must stop invalidating this view. Passing the current layout again is
    // allowed, and its link is then kept.
    if (old != layout) old->collectionView_.reset();
    layout_ = std::move(layout);
    layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared());
    ensureLoaded();
    layout_->prepared_ = true;
    layout_->prepareLayout();
    const Point target = layout_->targetContentOffsetForProposedContentOffset(contentOffset());
    auto apply = [this, target] {
        setContentSize(layout_->collectionViewContentSize());
        setContentOffset(target);
        tile();
    };
    if (!animated) {
        transitioning_ = false;
        transitionFrom_.reset();
        View::performWithoutAnimation(apply);
        if (completion) completion(true);
        return;
    }
    // Numbers the switch so that a late end of an earlier one does not stop a newer one. If switch
    // 2 starts while 1 runs, the end of 1 finds the number 2 and leaves the state alone; its own
    // completion is still called.
    const uint64_t transition = ++transition_;
    transitioning_ = true;
    transitionFrom_ = old;
    std::weak_ptr<CollectionView> weak = std::static_pointer_cast<CollectionView>(shared());
    auto done = [weak, transition, completion = std::move(completion)](bool finished) {
        if (auto c = weak.lock()) {
            if (c->transition_ == transition) {
                c->transitioning_ = false;
                c->transitionFrom_.reset();
                // The cells kept alive for the switch are recycled now if they ended outside the
                // visible area.
                c->tile();
            }
        }
        if (completion) completion(finished);
    };
    auto groups = detail::openGroups();
    if (View::isAnimating() && !groups.empty()) {
        // The enclosing block animates the moves; the switch ends with that block.
        apply();
        // The switch ends through the group's done handler. The handler already there is wrapped,
        // not replaced, and runs first, so code that opened the block still gets its callback.
        auto group = groups.back();
        auto before = std::move(group->done);
        group->done = [before = std::move(before), done = std::move(done)](bool finished) {
            if (before) before(finished);
            done(finished);
        };
    } else {
        View::animate(kLayoutTransitionDuration, apply, std::move(done));
    }
}

void CollectionView::touchDown(Point at) {
    // Stored even when no item is hit or the delegate refuses; without a highlight the later moves
    // and the lift do nothing.
    touchStart_ = at;
    auto p = indexPathForItemAtPoint(at);
    if (!p) return;
    auto d = delegate_.lock();
    if (d && !d->shouldHighlightItem(*this, *p)) return;
    highlighted_ = p;
    if (auto c = cellForItem(*p)) c->setHighlighted(true);
    if (d) d->didHighlightItem(*this, *p);
}

void CollectionView::touchMoved(Point at) {
    if (!highlighted_) return;
    // Distance is measured from where the finger came down, not from the last move: 3 across and 4
    // down counts as 5. Once the highlight is dropped this touch cannot select, even if the finger
    // returns.
    if (std::hypot(at.x - touchStart_.x, at.y - touchStart_.y) > kHighlightSlop || isDragging()) touchUp(false);
}

// Ends the highlight and, for a lifted finger, may select. The unhighlight is reported before the
// selection is decided, and a drag, disabled selection or the delegate can still prevent it.
void CollectionView::touchUp(bool select) {
    if (!highlighted_) return;
    const IndexPath p = *highlighted_;
    // Cleared before the delegate is called, so a delegate that looks or calls back finds no
    // highlight. The path is checked again below because the delegate may have reloaded the data.
    highlighted_.reset();
    if (auto c = cellForItem(p)) c->setHighlighted(false);
    auto d = delegate_.lock();
    if (d) d->didUnhighlightItem(*this, p);
    if (!select || isDragging() || !allowsSelection_ || !validIndexPath(p)) return;
    if (d && !d->shouldSelectItem(*this, p)) return;
    // Kept because selectItem overwrites it. The deselection is reported before the selection, and
    // tapping the selected item again reports just the selection.
    auto previous = selected_;
    selectItem(p);
    if (d && previous && previous != p) d->didDeselectItem(*this, *previous);
    if (d) d->didSelectItem(*this, p);
}

// ---- Controller ----

void CollectionViewController::loadView() {
    auto cv = CollectionView::create(Screen::main().bounds(), layout_);
    setView(cv);
    auto self = std::static_pointer_cast<CollectionViewController>(shared());
    // The controller serves as both delegate and data source. The view takes them as weak
    // pointers, so the controller owning its view does not create a cycle.
    cv->setCollectionDelegate(std::static_pointer_cast<CollectionViewDelegate>(self));
    cv->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
}

std::shared_ptr<CollectionView> CollectionViewController::collectionView() {
    // Relies on loadView having set a CollectionView; a subclass that sets another kind of view
    // breaks this unchecked cast.
    return std::static_pointer_cast<CollectionView>(view());
}

CollectionViewCellPtr CollectionViewController::cellForItem(CollectionView&, IndexPath) {
    KESTROS_ASSERT(false && "a collection view controller with items answers cellForItem");
    return nullptr;
}

}  // namespace kestros::ui
