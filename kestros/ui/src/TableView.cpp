/*
 * Shows a data source's rows in a scroll view and keeps cells just for the rows near the visible
 * bounds. Row counts are loaded first, then heights and tops are computed from them, and hit
 * testing, layout and tiling all read those tables, so a change of data has to go through the
 * three steps in that order. Edits collect in one record that is applied when the outermost batch
 * closes. At most one row is swiped open, and its state has to survive tiling and batches or be
 * ended by them.
 */
#include "kestros/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace kestros::ui {

namespace {

// A pan that remembers where its touch went down, so that it can tell a sideways drag from a
// vertical one when it is about to begin.
class RowSwipeRecognizer final : public PanGestureRecognizer {
public:
    // A tie counts as vertical: a move of (12, 5) is sideways, while (10, 10) is left to
    // scrolling.
    bool isHorizontal() const { return std::abs(current_.x - down_.x) > std::abs(current_.y - down_.y); }

protected:
    void touchesBegan(const std::vector<Touch>& t) override {
        // Both points start equal, so a touch that hasn't moved counts as vertical rather than
        // being measured from an earlier drag.
        down_ = current_ = t.front().location;
        PanGestureRecognizer::touchesBegan(t);
    }
    void touchesMoved(const std::vector<Touch>& t) override {
        // Stored before the base class handles the move, so a begin check made from there already
        // compares the new position.
        current_ = t.front().location;
        PanGestureRecognizer::touchesMoved(t);
    }

private:
    Point down_, current_;
};

// A released swipe stays open past half its actions, or when flicked left at this speed.
constexpr double kSwipeFlickVelocity = 300;

}  // namespace

TableViewCellPtr TableViewCell::create(std::string reuseIdentifier) {
    return makeView<TableViewCell>(std::move(reuseIdentifier));
}

std::shared_ptr<TableView> TableView::create(const Rect& frame) {
    auto t = makeView<TableView>(frame);
    // These steps follow construction because setUpTable takes weak references from shared(),
    // which needs an owned table.
    t->setUp();
    t->setUpTable();
    return t;
}

void TableView::setUpTable() {
    // Taps select rows; the pan of the scroll view makes the tap fail once the finger moves.
    tap_ = makeGesture<TapGestureRecognizer>();
    tap_->setCancelsTouchesInView(false);
    // The table keeps the recognizer and the recognizer keeps this target; a strong reference here
    // would keep the table alive for good.
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared());
    tap_->addTarget([weak](GestureRecognizer& g) {
        if (g.state() != kGestureRecognized) return;
        if (auto t = weak.lock()) t->handleTap();
    });
    addGestureRecognizer(tap_);
    setUpSwipe();
}

// ---- Swipe to edit ----

void TableView::setUpSwipe() {
    auto pan = makeGesture<RowSwipeRecognizer>();
    swipePan_ = pan;
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared());
    pan->setShouldBegin([weak](GestureRecognizer&) {
        auto t = weak.lock();
        return t && t->swipeShouldBegin();
    });
    pan->addTarget([weak](GestureRecognizer&) {
        if (auto t = weak.lock()) t->handleSwipePan();
    });
    addGestureRecognizer(pan);
    // The table scrolls only once the drag is known not to be a row's swipe.
    panGestureRecognizer()->requireGestureRecognizerToFail(pan);
}

std::optional<IndexPath> TableView::swipedRow() const {
    if (!swipe_) return std::nullopt;
    return swipe_->row;
}

std::vector<ViewPtr> TableView::swipeActionViews() const { return swipe_ ? swipe_->buttons : std::vector<ViewPtr>{}; }

// Answers the pan's begin check and prepares the swipe as a side effect. On true, swipe_ describes
// the row that handleSwipePan will move; on false, the pan fails and the table may scroll.
bool TableView::swipeShouldBegin() {
    // setUpSwipe stores a RowSwipeRecognizer in swipePan_, which is what makes this cast valid.
    auto* pan = static_cast<RowSwipeRecognizer*>(swipePan_.get());
    if (!pan->isHorizontal()) {
        // A vertical drag scrolls; an open row closes first.
        closeSwipedRow(true);
        return false;
    }
    auto p = indexPathForRowAtPoint(pan->locationIn(this));
    if (!p) return false;
    // Dragging the open row again keeps its buttons and offset, so the new pan continues from
    // where the row rests.
    if (swipe_ && swipe_->row == *p) return true;
    auto d = tableDelegate_.lock();
    if (!d || !d->canEditRow(*this, *p)) return false;
    auto actions = d->editActionsForRow(*this, *p);
    if (actions.empty()) return false;
    // The previous row closes only now, when the new one is known to have actions; a swipe on a
    // row that can't be edited leaves the open one alone. It must also precede the assignment to
    // swipe_, since endSwipe works on whatever swipe_ holds.
    closeSwipedRow(true);
    Swipe s;
    s.row = *p;
    s.actions = std::move(actions);
    // As wide as the whole row and hidden by the cell, the strip is uncovered from the right as
    // the cell slides left.
    s.actionsView = View::create(rectForRow(*p));
    s.actionsView->setClipsToBounds(true);
    const Rect row = rectForRow(*p);
    // In a row 320 wide with actions 80 wide, action 0 starts at x 240 and action 1 at 160.
    for (size_t i = 0; i < s.actions.size(); ++i) {
        const auto& a = s.actions[i];
        // The first action sits at the right edge, the others to its left.
        auto button = Label::create(Rect{row.width() - double(i + 1) * kRowActionWidth, 0, kRowActionWidth, row.height()},
                                    a.title);
        button->setTextAlignment(TextAlignment::Center);
        button->setTextColor(a.tint);
        button->setBackgroundColor(a.style == 1 ? Color::rgb(1, 0.23, 0.19) : Color::rgb(0.56, 0.56, 0.58));
        if (a.image) {
            auto image = View::create(Rect{0, 0, kRowActionWidth, row.height()});
            // The picture goes into a child view's layer, on top of the label that carries the
            // title and colour.
            image->layer()->setContents(a.image);
            button->addSubview(image);
        }
        s.actionsView->addSubview(button);
        s.buttons.push_back(button);
    }
    // Behind the row's cell.
    if (auto cell = cellForRow(*p)) insertSubviewBelow(s.actionsView, cell);
    else insertSubview(s.actionsView, 0);
    // Stored before the delegate is told, so swipedRow() already names the row during that call.
    swipe_ = std::move(s);
    d->willBeginEditingRow(*this, *p);
    return true;
}

void TableView::handleSwipePan() {
    // A reload or batch can end the swipe while the finger is still down; the rest of the pan is
    // then ignored.
    if (!swipe_) return;
    const double width = kRowActionWidth * double(swipe_->actions.size());
    switch (swipePan_->state()) {
        // Translation counts from the start of this pan, so the offset at that moment is its base.
        case GestureState::Began: swipe_->panStart = swipe_->offset; break;
        case GestureState::Changed:
            // Two actions 80 wide allow offsets from -160 to 0. A pan that starts at -160 and
            // moves 50 to the right gives -110; the cell can't be dragged past either end.
            setSwipeOffset(std::clamp(swipe_->panStart + swipePan_->translationIn(this).x, -width, 0.0), false);
            break;
        case GestureState::Ended: {
            const double v = swipePan_->velocityIn(this).x;
            // Direction of a flick beats distance. With a width of 160, a leftward speed of 400
            // opens from -20 and a rightward speed of 400 closes from -150. Between the two limits
            // the row opens past the half, so -90 opens and exactly -80 closes.
            const bool open = v < -kSwipeFlickVelocity || (v <= kSwipeFlickVelocity && swipe_->offset < -width / 2);
            if (open) setSwipeOffset(-width, true);
            else endSwipe(true, false);
            break;
        }
        case GestureState::Cancelled: endSwipe(true, false); break;
        default: break;
    }
}

// Code that places a cell uses this frame rather than rectForRow, otherwise the next layout pass
// would push an open row shut while its swipe is still active.
Rect TableView::cellFrame(IndexPath p) const {
    Rect r = rectForRow(p);
    if (swipe_ && swipe_->row == p) r.origin.x += swipe_->offset;
    return r;
}

void TableView::setSwipeOffset(double offset, bool animated) {
    if (!swipe_) return;
    // Kept even when the row has no cell at the moment; tile applies it through cellFrame once the
    // row gets one.
    swipe_->offset = offset;
    auto cell = cellForRow(swipe_->row);
    if (!cell) return;
    const Rect to = cellFrame(swipe_->row);
    if (animated) View::animate(kRowAnimationDuration, [&] { cell->setFrame(to); });
    else View::performWithoutAnimation([&] { cell->setFrame(to); });
}

void TableView::closeSwipedRow(bool animated) { endSwipe(animated, false); }

// With tellLater the delegate hears of the end from the main queue. Reloads and batches ask for
// that because their row tables are in the middle of changing, and a delegate that calls back into
// the table would meet them half done.
void TableView::endSwipe(bool animated, bool tellLater) {
    if (!swipe_) return;
    // State is taken out and cleared first. A nested call, for instance from the delegate, then
    // returns at the check above, and cellFrame no longer shifts this row.
    Swipe s = std::move(*swipe_);
    swipe_.reset();
    if (auto cell = cellForRow(s.row)) {
        const Rect to = rectForRow(s.row);
        if (animated) View::animate(kRowAnimationDuration, [&] { cell->setFrame(to); });
        else View::performWithoutAnimation([&] { cell->setFrame(to); });
    }
    // Captured by value below, as the local Swipe is gone by the time the completion runs.
    auto actionsView = s.actionsView;
    if (animated)
        View::animate(kRowAnimationDuration, [] {}, [actionsView](bool) { actionsView->removeFromSuperview(); });
    else
        actionsView->removeFromSuperview();
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared());
    auto tell = [weak, row = s.row] {
        // Table and delegate are both looked up when the call is made, so a queued one does
        // nothing if either has gone.
        auto t = weak.lock();
        if (!t) return;
        if (auto d = t->tableDelegate_.lock()) d->didEndEditingRow(*t, row);
    };
    if (tellLater) dispatch::Queue::main()->async(tell);
    else tell();
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> d) {
    dataSource_ = std::move(d);
    // Nothing is queried yet; the next ensureLoaded, from layout or a batch, reads the new source.
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> d) {
    // The scroll view needs the same object under its base type, and d must be read before it is
    // moved from below.
    setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
    tableDelegate_ = std::move(d);
    if (loaded_) {
        // The delegate supplies row heights, so a new one can move each row.
        computeHeights();
        tile();
    }
}

void TableView::setRowHeight(double h) {
    // Applies to rows for which the delegate gives no height; zero or a negative value restores
    // the default.
    rowHeight_ = h > 0 ? h : kDefaultRowHeight;
    if (loaded_) {
        computeHeights();
        tile();
    }
}

// ---- Separators and footer ----

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    // Rows without a cell need nothing here, since tile calls applySeparator on the cells it
    // places.
    for (auto& [p, cell] : visible_) applySeparator(*cell);
}

void TableView::setSeparatorColor(Color c) {
    separatorColor_ = c;
    for (auto& [p, cell] : visible_) applySeparator(*cell);
}

void TableView::setSeparatorInset(EdgeInsets e) {
    separatorInset_ = e;
    for (auto& [p, cell] : visible_) applySeparator(*cell);
}

// The line is made the first time a cell needs it and stays with the cell through reuse; the None
// style only detaches it.
void TableView::applySeparator(TableViewCell& cell) const {
    if (separatorStyle_ == TableViewCellSeparatorStyle::None) {
        if (cell.separator_) cell.separator_->removeFromSuperview();
        return;
    }
    const Size size = cell.bounds().size;
    // One device pixel: at scale 2 the line is 0.5 high and sits at y 43.5 in a cell of height 44.
    const double line = 1 / Screen::main().scale();
    const Rect r{separatorInset_.left, size.height - line,
                 std::max(0.0, size.width - separatorInset_.left - separatorInset_.right), line};
    if (!cell.separator_) {
        cell.separator_ = View::create(r);
        cell.separator_->setUserInteractionEnabled(false);
    }
    // Keeps the line from sliding into place when the caller is inside an animation.
    View::performWithoutAnimation([&] {
        cell.separator_->setFrame(r);
        cell.separator_->setBackgroundColor(separatorColor_);
    });
    // Above whatever the cell's content added since.
    if (cell.separator_->superview().get() != &cell) cell.addSubview(cell.separator_);
    else cell.bringSubviewToFront(cell.separator_);
}

void TableView::setTableFooterView(ViewPtr footer) {
    if (footer_ == footer) return;
    if (footer_) footer_->removeFromSuperview();
    footer_ = std::move(footer);
    if (footer_) {
        // Below the scroll indicators, above the cells.
        size_t index = subviews().size();
        // Finds the lower of the two indicators, either of which may be null. With subviews cell,
        // cell, vertical bar, horizontal bar the footer goes in at index 2; with no indicators it
        // goes on top.
        for (auto* bar : {verticalScrollIndicator().get(), horizontalScrollIndicator().get()}) {
            for (size_t i = 0; bar && i < subviews().size(); ++i)
                if (subviews()[i].get() == bar) index = std::min(index, i);
        }
        insertSubview(footer_, index);
    }
    // Needed after a removal too, so that the content height loses the old footer. The rows
    // haven't changed, so the remembered height is reused.
    placeFooter(rowsHeight_);
}

void TableView::placeFooter(double rowsHeight) {
    rowsHeight_ = rowsHeight;
    double h = 0;
    if (footer_) {
        // The footer chooses its own height; position and width come from the table. Rows of 500
        // and a footer of 60 make a content height of 560.
        h = footer_->frame().size.height;
        const Rect r{0, rowsHeight, bounds().width(), h};
        if (!(footer_->frame() == r)) View::performWithoutAnimation([&] { footer_->setFrame(r); });
    }
    setContentSize({bounds().width(), rowsHeight + h});
}

void TableView::registerCell(const std::string& identifier, std::function<TableViewCellPtr()> factory) {
    factories_[identifier] = std::move(factory);
}

// Returns null when the pool has nothing, leaving it to the caller to make a cell. A pooled cell
// leaves the pool here and returns through recycle.
TableViewCellPtr TableView::dequeueReusableCell(const std::string& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

TableViewCellPtr TableView::dequeueReusableCell(const std::string& identifier, IndexPath) {
    // Pooled cells come first. The factory is the fallback, and an identifier without one is a
    // programming error that stops in assertionFailed, so f is valid after the check.
    if (auto cell = dequeueReusableCell(identifier)) return cell;
    auto f = factories_.find(identifier);
    if (f == factories_.end() || !f->second)
        assertionFailed("unable to dequeue a cell with identifier " + identifier +
                        " - register a cell for the identifier first");
    auto cell = f->second();
    KESTROS_ASSERT(cell != nullptr);
    return cell;
}

// Leaves heights at 0 and tops_ as they were, so computeHeights has to run before positions are
// read for the new rows. Negative counts are taken as 0, and a missing source means no sections.
void TableView::loadCounts() {
    sections_.clear();
    auto ds = dataSource_.lock();
    if (!ds) return;
    int n = std::max(0, ds->numberOfSections(*this));
    sections_.resize(size_t(n));
    for (int s = 0; s < n; ++s) sections_[size_t(s)].resize(size_t(std::max(0, ds->numberOfRows(*this, s))));
}

void TableView::computeHeights() {
    auto d = tableDelegate_.lock();
    tops_.assign(sections_.size(), {});
    // Runs on across sections. Heights of 60, -1 and 30 with a row height of 44 become 60, 44 and
    // 30, with tops 0, 60 and 104 and a total of 134.
    double y = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        auto& rows = sections_[s];
        tops_[s].resize(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            double h = d ? d->heightForRow(*this, {int(s), int(r)}) : -1;
            // A negative height asks for the table's row height; 0 is accepted and gives a row
            // without area, which gets no cell.
            rows[r] = h >= 0 ? h : rowHeight_;
            tops_[s][r] = y;
            y += rows[r];
        }
    }
    placeFooter(y);
}

void TableView::ensureLoaded() {
    if (loaded_) return;
    // Set before the data source is asked, so a layout that it triggers doesn't start a second
    // load.
    loaded_ = true;
    loadCounts();
    computeHeights();
}

void TableView::reloadData() {
    // The swipe ends and fading cells are recycled while the old counts are still in place; both
    // work with old index paths.
    endSwipe(false, true);
    finishOutgoing();
    // Iterates over a copy because recycle calls the delegate, which may reach back into the
    // table.
    for (auto& [p, cell] : std::map<IndexPath, TableViewCellPtr>(visible_)) recycle(p, cell);
    visible_.clear();
    selected_.reset();
    loaded_ = true;
    loadCounts();
    computeHeights();
    tile();
}

int TableView::numberOfRows(int section) const {
    if (section < 0 || size_t(section) >= sections_.size()) return 0;
    return int(sections_[size_t(section)].size());
}

Rect TableView::rectForRow(IndexPath p) const {
    // An out-of-range section counts as having no rows, so this one check covers both indexes.
    // Callers take the empty rect as a missing row.
    if (p.row < 0 || p.row >= numberOfRows(p.section)) return {};
    return {0, tops_[size_t(p.section)][size_t(p.row)], bounds().width(), sections_[size_t(p.section)][size_t(p.row)]};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    if (p.x < 0 || p.x >= bounds().width()) return std::nullopt;
    for (size_t s = 0; s < sections_.size(); ++s) {
        const auto& tops = tops_[s];
        // The last row whose top is at or above p.y.
        auto it = std::upper_bound(tops.begin(), tops.end(), p.y);
        if (it == tops.begin()) continue;
        // With tops 0, 60 and 104, y 70 stops at 104 and steps back to row 1, which reaches from
        // 60 up to but not including 104. A y of exactly 60 also belongs to row 1.
        size_t r = size_t(it - tops.begin()) - 1;
        if (p.y < tops[r] + sections_[s][r]) return IndexPath{int(s), int(r)};
    }
    return std::nullopt;
}

TableViewCellPtr TableView::cellForRow(IndexPath p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [p, c] : visible_) out.push_back(p);
    return out;
}

std::vector<TableViewCellPtr> TableView::visibleCells() const {
    std::vector<TableViewCellPtr> out;
    for (const auto& [p, c] : visible_) out.push_back(c);
    return out;
}

// Leaves visible_ and outgoing_ alone: callers take the cell out of those themselves. The delegate
// is told before the cell enters the pool, while it still carries this row's content.
void TableView::recycle(IndexPath p, const TableViewCellPtr& cell) {
    cell->removeFromSuperview();
    if (auto d = tableDelegate_.lock()) d->didEndDisplayingCell(*this, *cell, p);
    // A cell without an identifier belongs to its data source (made once and kept), never to the
    // pool: pooling it would hand the same cell out again while it still shows, once per scroll.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    ensureLoaded();
    tile();
}

// Gives cells to exactly the rows that meet the visible bounds.
void TableView::tile() {
    // The data source and delegate run inside this method and may cause another layout; without
    // the flag a nested pass would change visible_ during the iteration.
    if (!loaded_ || tiling_) return;
    tiling_ = true;
    Rect visibleRect = bounds();
    for (auto it = visible_.begin(); it != visible_.end();) {
        Rect r = rectForRow(it->first);
        // Tested with the unshifted row rect, so sliding a cell aside doesn't make it count as
        // gone. Paths that no longer exist give an empty rect and are dropped too.
        if (r.isEmpty() || !r.intersects(visibleRect)) {
            // Copied out of the map because erase destroys the entry, and erased before recycle so
            // that the delegate no longer finds the cell through cellForRow.
            auto [p, cell] = *it;
            it = visible_.erase(it);
            recycle(p, cell);
        } else {
            it->second->setFrame(cellFrame(it->first));
            applySeparator(*it->second);
            ++it;
        }
    }
    auto ds = dataSource_.lock();
    auto d = tableDelegate_.lock();
    for (size_t s = 0; ds && s < sections_.size(); ++s) {
        const auto& tops = tops_[s];
        auto first = std::upper_bound(tops.begin(), tops.end(), visibleRect.minY());
        // Starts at the row that contains the top edge. With tops 0, 60 and 104 and bounds from 70
        // to 200, the search steps back to row 1 and the loop covers rows 1 and 2.
        size_t r = first == tops.begin() ? 0 : size_t(first - tops.begin()) - 1;
        for (; r < tops.size() && tops[r] < visibleRect.maxY(); ++r) {
            IndexPath p{int(s), int(r)};
            Rect rect = rectForRow(p);
            if (rect.isEmpty() || !rect.intersects(visibleRect) || visible_.count(p)) continue;
            auto cell = ds->cellForRow(*this, p);
            KESTROS_ASSERT(cell != nullptr);
            // Frame, separator and selection are set before willDisplayCell, which gives the
            // delegate the last word. Selection is set either way, because a reused cell may still
            // show that of its former row.
            cell->setFrame(cellFrame(p));
            applySeparator(*cell);
            cell->setSelected(selected_ == p, false);
            if (d) d->willDisplayCell(*this, *cell, p);
            // Cells sit below the table's other subviews (the footer, the indicators).
            insertSubview(cell, std::min(visible_.size() + outgoing_.size(), subviews().size()));
            // Recorded after the insertion, whose index counts the cells already present: 5
            // visible and 1 fading put the next one at index 6.
            visible_[p] = cell;
        }
    }
    if (swipe_) {
        swipe_->actionsView->setFrame(rectForRow(swipe_->row));
        // Kept just behind its row's cell.
        if (auto cell = cellForRow(swipe_->row)) {
            const auto& subs = subviews();
            auto c = std::find(subs.begin(), subs.end(), cell);
            auto a = std::find(subs.begin(), subs.end(), swipe_->actionsView);
            if (c != subs.end() && a != subs.end() && a > c) {
                // Holds the view across its removal; subs and the iterators into it aren't used
                // after that.
                auto view = swipe_->actionsView;
                view->removeFromSuperview();
                insertSubviewBelow(view, cell);
            }
        }
    }
    tiling_ = false;
}

void TableView::setAllowsSelection(bool a) {
    allowsSelection_ = a;
    // Turning selection off also clears the current one, without telling the delegate.
    if (!a && selected_) deselectRow(*selected_, false);
}

// Selecting from code doesn't notify the delegate; handleTap does that itself. Paths outside the
// table are ignored.
void TableView::selectRow(IndexPath p, bool animated) {
    if (!allowsSelection_ || p.row < 0 || p.row >= numberOfRows(p.section)) return;
    if (selected_ && *selected_ != p) deselectRow(*selected_, animated);
    selected_ = p;
    if (auto c = cellForRow(p)) c->setSelected(true, animated);
}

void TableView::deselectRow(IndexPath p, bool animated) {
    if (selected_ != p) return;
    selected_.reset();
    if (auto c = cellForRow(p)) c->setSelected(false, animated);
}

void TableView::handleTap() {
    if (swipe_) {
        // A tap on an open row's action runs it; any tap closes the row.
        const Point at = tap_->locationIn(this);
        // Row and handler are copied out before the handler runs, since it may delete the row or
        // reload the table and so clear swipe_.
        const IndexPath row = swipe_->row;
        std::function<void(IndexPath)> handler;
        for (size_t i = 0; i < swipe_->buttons.size(); ++i) {
            const auto& b = swipe_->buttons[i];
            if (b->convertRectTo(b->bounds(), this).contains(at) && swipe_->offset < 0) handler = swipe_->actions[i].handler;
        }
        if (handler) handler(row);
        // Checked again because the handler may have ended the swipe already.
        if (swipe_ && swipe_->row == row) endSwipe(true, false);
        return;
    }
    if (!allowsSelection_) return;
    auto p = indexPathForRowAtPoint(tap_->locationIn(this));
    if (!p) return;
    auto d = tableDelegate_.lock();
    // The delegate may refuse with nullopt or name another row, so its answer is range-checked
    // like any other path.
    if (d) p = d->willSelectRow(*this, *p);
    if (!p || p->row < 0 || p->row >= numberOfRows(p->section)) return;
    if (selected_ == p) return;
    // Saved before selectRow replaces it. The delegate then hears of the deselection first and the
    // selection second, with the table already in its new state.
    auto previous = selected_;
    selectRow(*p, false);
    if (d && previous) d->didDeselectRow(*this, *previous);
    if (d) d->didSelectRow(*this, *p);
}

// ---- Batch updates ----

void TableView::beginUpdates() {
    // The counts from before the edit are what endUpdates validates against, so they have to be
    // loaded before the caller changes its data.
    ensureLoaded();
    ++updateDepth_;
}

void TableView::endUpdates() {
    KESTROS_ASSERT(updateDepth_ > 0);
    if (--updateDepth_ > 0) return;
    // Emptied before applying, so a batch started from a callback begins with a clean record.
    Updates u = std::move(updates_);
    updates_ = {};
    applyUpdates(u);
}

void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    beginUpdates();
    // Added inside the batch, so a nested call's completion waits for the outermost endUpdates.
    if (completion) updates_.completions.push_back(std::move(completion));
    if (updates) updates();
    endUpdates();
}

void TableView::addRows(std::vector<IndexPath> Updates::*list, const std::vector<IndexPath>& paths,
                        std::vector<IndexPath> Updates::*faded, TableViewRowAnimation a) {
    // Makes a lone insert or delete a batch of its own, while inside an open batch it just adds to
    // the lists. Paths go on the faded list only for Fade; other styles are applied without
    // animation.
    beginUpdates();
    auto& l = updates_.*list;
    l.insert(l.end(), paths.begin(), paths.end());
    if (a == TableViewRowAnimation::Fade) {
        auto& f = updates_.*faded;
        f.insert(f.end(), paths.begin(), paths.end());
    }
    endUpdates();
}

void TableView::insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    addRows(&Updates::insertedRows, paths, &Updates::fadeIn, a);
}
void TableView::deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    addRows(&Updates::deletedRows, paths, &Updates::fadeOut, a);
}
void TableView::reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    addRows(&Updates::reloadedRows, paths, &Updates::fadeReload, a);
}

// The section counterpart of addRows, without a fade list.
#define KESTROS_UI_TABLE_CHANGE(field, value)        \
    do {                                              \
        beginUpdates();                               \
        auto& f = updates_.field;                     \
        f.insert(f.end(), value.begin(), value.end()); \
        endUpdates();                                 \
    } while (0)

void TableView::insertSections(const std::vector<int>& s) { KESTROS_UI_TABLE_CHANGE(insertedSections, s); }
void TableView::deleteSections(const std::vector<int>& s) { KESTROS_UI_TABLE_CHANGE(deletedSections, s); }
void TableView::reloadSections(const std::vector<int>& s) { KESTROS_UI_TABLE_CHANGE(reloadedSections, s); }

#undef KESTROS_UI_TABLE_CHANGE

namespace {

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Deletions take old indexes out (counted below x), then insertions push new indexes up in
// ascending order: the usual order of a batch.
int shift(int x, const std::vector<int>& deleted, std::vector<int> inserted) {
    // For x 5 with 1 and 3 deleted and 0 and 4 inserted: y drops to 3, the insertion at 0 lifts it
    // to 4, and the one at 4 lifts it to 5.
    int y = x - int(std::count_if(deleted.begin(), deleted.end(), [x](int d) { return d < x; }));
    // The order matters because one insertion can push y up to the next. Taking 4 before 0 in that
    // example would end at 4 instead of 5.
    std::sort(inserted.begin(), inserted.end());
    for (int i : inserted)
        if (i <= y) ++y;
    return y;
}

[[noreturn]] void inconsistent(const std::string& what) {
    assertionFailed("Invalid update: " + what);
}

}  // namespace

// Tells where a row's cell and selection go. A reloaded row gives nullopt although it still
// exists, so that a new cell is requested for it and its selection is dropped.
std::optional<IndexPath> TableView::mapOldToNew(IndexPath p, const Updates& u) const {
    for (const auto& r : u.reloadedRows)
        if (r == p) return std::nullopt;
    return shiftOldToNew(p, u);
}

// Where an old row is after the batch, reloaded or not; nullopt when it was deleted.
std::optional<IndexPath> TableView::shiftOldToNew(IndexPath p, const Updates& u) const {
    if (contains(u.deletedSections, p.section) || contains(u.reloadedSections, p.section)) return std::nullopt;
    std::vector<int> deletedRows, insertedRows;
    for (const auto& d : u.deletedRows) {
        if (d.section != p.section) continue;
        if (d.row == p.row) return std::nullopt;
        deletedRows.push_back(d.row);
    }
    // Deleted rows are named by old section and inserted rows by new section, so the section has
    // to be shifted before the insertions can be matched.
    int section = shift(p.section, u.deletedSections, u.insertedSections);
    for (const auto& i : u.insertedRows)
        if (i.section == section) insertedRows.push_back(i.row);
    return IndexPath{section, shift(p.row, deletedRows, insertedRows)};
}

void TableView::applyUpdates(const Updates& u) {
    // Copied now because loadCounts overwrites sections_ with the counts after the update.
    std::vector<size_t> oldCounts;
    for (const auto& s : sections_) oldCounts.push_back(s.size());
    int oldSections = int(oldCounts.size());

    // Old index paths must exist before the update; inserted ones are checked after it.
    for (int s : u.deletedSections)
        if (s < 0 || s >= oldSections) inconsistent("attempt to delete section " + std::to_string(s) + ", but there are only " + std::to_string(oldSections) + " sections before the update");
    for (int s : u.reloadedSections)
        if (s < 0 || s >= oldSections) inconsistent("attempt to reload section " + std::to_string(s) + ", but there are only " + std::to_string(oldSections) + " sections before the update");
    for (const auto* list : {&u.deletedRows, &u.reloadedRows})
        for (const auto& p : *list)
            if (p.section < 0 || p.section >= oldSections || p.row < 0 || size_t(p.row) >= oldCounts[size_t(p.section)])
                inconsistent("attempt to change row " + std::to_string(p.row) + " of section " + std::to_string(p.section) + ", which does not exist before the update");

    // The data source must already reflect the edit here. From this line until computeHeights,
    // sections_ is new while tops_ is still old.
    loadCounts();
    int newSections = int(sections_.size());
    // 3 sections with 1 deleted and 2 inserted must come back as 4; reloads don't change the
    // count.
    int expectSections = oldSections - int(u.deletedSections.size()) + int(u.insertedSections.size());
    if (newSections != expectSections)
        inconsistent("the number of sections after the update (" + std::to_string(newSections) +
                     ") must equal the number before the update (" + std::to_string(oldSections) + "), plus or minus the number inserted or deleted (" +
                     std::to_string(u.insertedSections.size()) + " inserted, " + std::to_string(u.deletedSections.size()) + " deleted)");
    for (int s : u.insertedSections)
        if (s < 0 || s >= newSections) inconsistent("attempt to insert section " + std::to_string(s) + ", but there are only " + std::to_string(newSections) + " sections after the update");
    for (const auto& p : u.insertedRows)
        if (p.section < 0 || p.section >= newSections || p.row < 0 || size_t(p.row) >= sections_[size_t(p.section)].size())
            inconsistent("attempt to insert row " + std::to_string(p.row) + " into section " + std::to_string(p.section) + ", which does not exist after the update");

    // Every surviving old section must end with its old rows plus the inserted minus the deleted.
    for (int s = 0; s < oldSections; ++s) {
        // A deleted section has no rows left to compare, and a reloaded one may change its count
        // freely.
        if (contains(u.deletedSections, s) || contains(u.reloadedSections, s)) continue;
        int ns = shift(s, u.deletedSections, u.insertedSections);
        if (contains(u.insertedSections, ns)) continue;
        long ins = std::count_if(u.insertedRows.begin(), u.insertedRows.end(), [ns](const IndexPath& p) { return p.section == ns; });
        long del = std::count_if(u.deletedRows.begin(), u.deletedRows.end(), [s](const IndexPath& p) { return p.section == s; });
        size_t got = sections_[size_t(ns)].size();
        // 5 old rows with 2 inserted and 1 deleted must give 6. A path listed twice counts twice.
        if (long(got) != long(oldCounts[size_t(s)]) + ins - del)
            inconsistent("the number of rows in section " + std::to_string(ns) + " after the update (" + std::to_string(got) +
                         ") must equal the number before the update (" + std::to_string(oldCounts[size_t(s)]) +
                         "), plus or minus the number inserted or deleted (" + std::to_string(ins) + " inserted, " +
                         std::to_string(del) + " deleted)");
    }

    // An open row follows its row; one deleted or reloaded away ends its editing.
    if (swipe_) {
        const bool reloaded = std::find(u.reloadedRows.begin(), u.reloadedRows.end(), swipe_->row) != u.reloadedRows.end();
        auto np = reloaded ? std::nullopt : shiftOldToNew(swipe_->row, u);
        if (np) swipe_->row = *np;
        else endSwipe(false, true);
    }

    // Visible cells of rows that survive keep their cells under their new paths; the rest go
    // back to the pools (a fading one when its fade ends), and tiling asks only for the rows that
    // now need a cell.
    const bool animated = !u.fadeIn.empty() || !u.fadeOut.empty() || !u.fadeReload.empty();
    std::map<IndexPath, TableViewCellPtr> kept;
    std::map<IndexPath, Rect> oldFrames;
    std::vector<std::pair<IndexPath, TableViewCellPtr>> fading;
    std::vector<IndexPath> fadingIn;
    for (auto& [p, cell] : visible_) {
        if (auto np = mapOldToNew(p, u)) {
            kept[*np] = cell;
            // Noted under the new path before tiling moves the cell; the animation below uses it
            // as the starting point.
            oldFrames[*np] = cell->frame();
        } else if (std::find(u.fadeOut.begin(), u.fadeOut.end(), p) != u.fadeOut.end() ||
                   std::find(u.fadeReload.begin(), u.fadeReload.end(), p) != u.fadeReload.end()) {
            fading.emplace_back(p, cell);
        } else {
            recycle(p, cell);
        }
    }
    for (const auto& p : u.fadeIn) fadingIn.push_back(p);
    // shiftOldToNew gives the reloaded row's new place, where mapOldToNew would say it has none.
    for (const auto& p : u.fadeReload)
        if (auto np = shiftOldToNew(p, u)) fadingIn.push_back(*np);
    visible_ = std::move(kept);
    // Must happen before tile, which counts outgoing_ to find the insertion index for new cells.
    outgoing_.insert(outgoing_.end(), fading.begin(), fading.end());
    if (selected_) selected_ = mapOldToNew(*selected_, u);
    const Rect oldFooter = footer_ ? footer_->frame() : Rect{};
    // The final layout is set at once, without animation. The animated part below then puts things
    // back to their old frames and lets them move to these.
    View::performWithoutAnimation([&] {
        computeHeights();
        tile();
    });
    if (!animated) {
        // Without a fade the batch is complete already, so completions run before endUpdates
        // returns.
        for (const auto& c : u.completions) c(true);
        return;
    }

    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared());
    // finishOutgoing raises this number. A completion that finds a different one knows its cells
    // have been recycled and doesn't put them in the pool a second time.
    const uint64_t generation = outgoingGeneration_;
    auto done = [weak, generation, fading, completions = u.completions](bool finished) {
        if (auto t = weak.lock(); t && t->outgoingGeneration_ == generation) {
            for (const auto& [p, cell] : fading) {
                auto it = std::find(t->outgoing_.begin(), t->outgoing_.end(), std::make_pair(p, cell));
                if (it == t->outgoing_.end()) continue;
                t->outgoing_.erase(it);
                // A structured binding is captured through a name of its own.
                View::performWithoutAnimation([c = cell] { c->setAlpha(1); });
                t->recycle(p, cell);
            }
        }
        // Outside the table check, so callers hear back even if the table has gone or reloaded
        // meanwhile.
        for (const auto& c : completions) c(finished);
    };
    View::animate(kRowAnimationDuration, [&] {
        // Surviving rows and the footer slide from where they were.
        for (auto& [p, cell] : visible_) {
            auto old = oldFrames.find(p);
            // A cell that tile has just made has no old frame and simply appears in place.
            if (old == oldFrames.end() || old->second == cell->frame()) continue;
            const Rect to = cell->frame();
            // Rewinding without animation and then setting the target inside the block makes the
            // cell travel. After a row 44 high is deleted above it, a cell goes back to y 88 and
            // slides to 44.
            View::performWithoutAnimation([c = cell, from = old->second] { c->setFrame(from); });
            cell->setFrame(to);
        }
        if (footer_ && !(oldFooter == footer_->frame()) && !oldFooter.isEmpty()) {
            const Rect to = footer_->frame();
            View::performWithoutAnimation([&] { footer_->setFrame(oldFooter); });
            footer_->setFrame(to);
        }
        for (const auto& p : fadingIn) {
            auto cell = cellForRow(p);
            // An inserted row outside the visible bounds has no cell and needs no fade.
            if (!cell) continue;
            View::performWithoutAnimation([&] { cell->setAlpha(0); });
            cell->setAlpha(1);
        }
        for (auto& [p, cell] : fading) cell->setAlpha(0);
    }, done);
}

// Cells still fading out go to the pools at once (the table reloads or goes away).
void TableView::finishOutgoing() {
    // Raised first, so that completions still pending from earlier batches leave the cells handled
    // here alone.
    ++outgoingGeneration_;
    // Detached before recycle calls the delegate, so outgoing_ is already empty if that call comes
    // back to the table.
    auto outgoing = std::move(outgoing_);
    outgoing_.clear();
    for (auto& [p, cell] : outgoing) {
        // Pooled cells may be shown again at once, so a fade still running has to stop and full
        // opacity be restored first.
        cell->layer()->removeAllAnimations();
        View::performWithoutAnimation([c = cell] { c->setAlpha(1); });
        recycle(p, cell);
    }
}

}  // namespace kestros::ui
