/*
 * Puts a collection view in a test window, feeds it rows from Model and checks frames, visible
 * cells, touch events and layout switches. Most tests first change the model or the flow layout
 * and then call load(), which connects Model as delegate and data source and forces a layout pass.
 * Cells come from the factory registered in SetUp, so made counts creations, while shown() reads
 * back what the visible cells were filled with. Animated switches are followed with advance(),
 * comparing the model frame with the presented one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/CollectionView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class NamedCell : public CollectionViewCell {
public:
    explicit NamedCell(std::string id) : CollectionViewCell(std::move(id)) {}
    void prepareForReuse() override {
        CollectionViewCell::prepareForReuse();
        ++reuses;
    }
    // -1 stands for a cell no data source has filled yet, as real rows count from 0.
    int row = -1;
    int reuses = 0;
};

class Model : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    int numberOfItems(CollectionView&, int) override { return count; }
    CollectionViewCellPtr cellForItem(CollectionView& c, IndexPath p) override {
        // The static cast holds because the fixture's factory for "item" makes a NamedCell; a cell
        // of another class under that identifier would be undefined behaviour. The row is written
        // on each call, since a reused cell still carries its former one.
        auto cell = std::static_pointer_cast<NamedCell>(c.dequeueReusableCell("item", p));
        cell->row = p.row;
        return cell;
    }
    std::optional<Size> sizeForItem(CollectionView&, CollectionViewLayout&, IndexPath p) override {
        auto it = sizes.find(p.row);
        // No entry means no opinion, and the flow layout's own item size applies: with only row 0
        // set to 60 high, the others stay 40.
        if (it == sizes.end()) return std::nullopt;
        return it->second;
    }
    void didHighlightItem(CollectionView&, IndexPath p) override { events.push_back("highlight " + std::to_string(p.row)); }
    void didUnhighlightItem(CollectionView&, IndexPath p) override {
        events.push_back("unhighlight " + std::to_string(p.row));
    }
    bool shouldSelectItem(CollectionView&, IndexPath p) override { return p.row != refuse; }
    void didSelectItem(CollectionView&, IndexPath p) override { events.push_back("select " + std::to_string(p.row)); }
    void didDeselectItem(CollectionView&, IndexPath p) override { events.push_back("deselect " + std::to_string(p.row)); }
    int count = 20;
    // Equals no row by default, so nothing is refused until a test sets it.
    int refuse = -1;
    std::map<int, Size> sizes;
    std::vector<std::string> events;
};

// Rows below the visible area, further down the later the row; the offset is kept.
class CascadeLayout : public CollectionViewLayout {
public:
    CascadeLayout(int n, Size item, double visibleHeight, Size content, Point offset)
        : n_(n), item_(item), visibleHeight_(visibleHeight), content_(content), offset_(offset) {}
    Size collectionViewContentSize() const override { return content_; }
    // Ignores the rectangle and returns all rows, which leaves it to the view to drop those
    // outside its visible part.
    std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect&) const override {
        std::vector<CollectionViewLayoutAttributes> out;
        // Dereferencing without a check is fine here, as the method below returns a value for any
        // path.
        for (int i = 0; i < n_; ++i) out.push_back(*layoutAttributesForItemAtIndexPath({0, i}));
        return out;
    }
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath p) const override {
        auto a = CollectionViewLayoutAttributes::forCellWithIndexPath(p);
        // The distance grows with the square of the row: with a visible height of 170, row 0 lies
        // at 170, row 1 at 370 and row 3 at 1970.
        a.frame = Rect{0, visibleHeight_ + 200.0 * p.row * p.row, item_.width, item_.height};
        return a;
    }
    Point targetContentOffsetForProposedContentOffset(Point) const override { return offset_; }

private:
    int n_;
    Size item_;
    double visibleHeight_;
    Size content_;
    Point offset_;
};

class CollectionViewTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        flow = CollectionViewFlowLayout::create();
        flow->setItemSize({156, 40});
        flow->setMinimumLineSpacing(0);
        // As wide as one item, so each line holds a single row; 170 high, so at offset 0 four rows
        // of 40 fit and a fifth shows in part.
        view = CollectionView::create({0, 0, 156, 170}, flow);
        view->registerCell("item", [this] {
            ++made;
            return makeCollectionViewCell<NamedCell>("item");
        });
        model = std::make_shared<Model>();
        window->addSubview(view);
    }
    void load() {
        view->setCollectionDelegate(model);
        view->setDataSource(model);
        // Lays out now, so that a test can read frames and cells without moving the clock.
        view->layoutIfNeeded();
    }
    // Returns the rows written into the cells, not those of the index paths, so a cell still
    // filled for another row shows up as a wrong number.
    std::vector<int> shown() {
        std::vector<int> out;
        for (const auto& p : view->indexPathsForVisibleItems()) {
            auto cell = std::static_pointer_cast<NamedCell>(view->cellForItem(p));
            EXPECT_EQ(cell->superview(), view);
            out.push_back(cell->row);
        }
        return out;
    }
    // Where the view appears at this moment of an animation; frame() already gives the end value.
    Rect presentedFrame(const View& v) { return v.layer()->presentation().frame(); }

    WindowPtr window;
    std::shared_ptr<CollectionViewFlowLayout> flow;
    std::shared_ptr<CollectionView> view;
    std::shared_ptr<Model> model;
    int made = 0;
};

TEST_F(CollectionViewTest, FlowLayoutPlacesItemsInLinesAndCellsOnlyForVisibleOnes) {
    model->sizes = {{0, {156, 60}}};
    load();
    EXPECT_EQ(view->contentSize(), (Size{156, 60 + 19 * 40}));
    EXPECT_EQ(view->layoutAttributesForItem({0, 2})->frame, (Rect{0, 100, 156, 40}));
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3}));  // 60 + 3 x 40 covers 170
    EXPECT_EQ(view->cellForItem({0, 1})->frame(), (Rect{0, 60, 156, 40}));
    // Row 9 spans 380 to 420 and row 13 spans 540 to 580, so both cut into the visible 400 to 570;
    // row 14 starts at 580.
    view->setContentOffset({0, 400});
    EXPECT_EQ(shown(), (std::vector<int>{9, 10, 11, 12, 13}));
    // Four cells existed before the jump and five rows show after it, so just one more had to be
    // made.
    EXPECT_EQ(made, 5);  // the rows that left were reused
    // Rows end at 19 and there is one section; paths beyond either have no attributes.
    EXPECT_FALSE(view->layoutAttributesForItem({0, 20}));
    EXPECT_FALSE(view->layoutAttributesForItem({1, 0}));
}

TEST_F(CollectionViewTest, FlowLayoutWrapsNarrowItemsAndCentresThemInTheirLine) {
    flow->setItemSize({70, 30});
    flow->setMinimumInteritemSpacing(10);
    flow->setMinimumLineSpacing(5);
    // In the order top, left, bottom, right, as the frames below show: the first line starts at y
    // 2 and x 3, and 4 is added under the last.
    flow->setSectionInset({2, 3, 4, 3});
    model->count = 5;
    model->sizes = {{1, {70, 40}}, {4, {-5, NAN}}};
    load();
    // Two per line (3 + 70 + 10 + 70 = 153 <= 153); the first line is 40 high.
    EXPECT_EQ(view->layoutAttributesForItem({0, 0})->frame, (Rect{3, 7, 70, 30}));
    // The 40 high item sets the line's height and starts at the top inset. Row 0 beside it is 30
    // high and is centred: 2 + (40 - 30) / 2 = 7.
    EXPECT_EQ(view->layoutAttributesForItem({0, 1})->frame, (Rect{83, 2, 70, 40}));
    // Top inset, first line and line spacing: 2 + 40 + 5 = 47.
    EXPECT_EQ(view->layoutAttributesForItem({0, 2})->frame, (Rect{3, 47, 70, 30}));
    // A nonsense size from the delegate takes no room.
    EXPECT_EQ(view->layoutAttributesForItem({0, 4})->frame.size, (Size{0, 0}));
    // Row 4 is alone on a third line of height 0, yet the spacing of 5 before that line still
    // counts, which gives 86.
    EXPECT_EQ(view->contentSize().height, 47 + 30 + 5 + 0 + 4);
}

TEST_F(CollectionViewTest, EmptyOrMissingDataSourceShowsNothing) {
    model->count = 0;
    load();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(view->contentSize(), (Size{156, 0}));
    EXPECT_FALSE(view->indexPathForItemAtPoint({10, 10}));
    model->count = -3;  // a negative count is none
    // Changing the model's count tells the view nothing; the reload and the layout pass make it
    // ask again.
    view->reloadData();
    view->layoutIfNeeded();
    EXPECT_EQ(view->numberOfItems(0), 0);
}

TEST_F(CollectionViewTest, TouchesHighlightThenSelectAndDragsOnlyUnhighlight) {
    model->refuse = 3;
    load();
    // With rows of 40, y 50 falls in row 1, 90 in row 2, and 130 and 150 both in row 3.
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    EXPECT_TRUE(view->cellForItem({0, 1})->isHighlighted());
    EXPECT_EQ(view->highlightedItem(), (IndexPath{0, 1}));
    window->sendTouch(1, TouchPhase::Ended, {50, 50});
    EXPECT_FALSE(view->cellForItem({0, 1})->isHighlighted());
    EXPECT_TRUE(view->cellForItem({0, 1})->isSelected());
    window->tap({50, 90});
    window->tap({50, 130});  // refused by the delegate
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 2}}));
    // A drag scrolls and never selects.
    window->sendTouch(2, TouchPhase::Began, {50, 150});
    // Nine moves of 10 points, each 10 ms after the last, so the drag has a plausible speed and
    // goes well beyond a tap's wobble.
    for (int y = 140; y >= 60; y -= 10) {
        advance(10ms);
        window->sendTouch(2, TouchPhase::Moved, {50, double(y)});
    }
    window->sendTouch(2, TouchPhase::Ended, {50, 60});
    advance(2s);
    EXPECT_GT(view->contentOffset().y, 0);
    EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 2}}));
    // Unhighlighting comes before selecting, and the old row is deselected before the new one is
    // selected. Row 3 appears twice without a selection: first the refused tap, then the drag,
    // which highlights on touch down and lets go once it scrolls.
    EXPECT_EQ(model->events,
              (std::vector<std::string>{"highlight 1", "unhighlight 1", "select 1", "highlight 2", "unhighlight 2",
                                        "deselect 1", "select 2", "highlight 3", "unhighlight 3", "highlight 3",
                                        "unhighlight 3"}));
}

TEST_F(CollectionViewTest, AnimatedLayoutSwitchMovesCellsAndKeepsTheTargetOffset) {
    load();
    view->setContentOffset({0, 80});
    // The cascade: installed at once, rows below the screen; the offset stays where it was.
    auto cascade = std::make_shared<CascadeLayout>(20, Size{156, 40}, 170, view->contentSize(), Point{0, 80});
    view->setCollectionViewLayout(cascade, false);
    EXPECT_EQ(view->collectionViewLayout(), cascade);
    EXPECT_EQ(view->contentOffset(), (Point{0, 80}));
    EXPECT_EQ(shown(), (std::vector<int>{0}));  // y 170 is inside 80..250; row 1 at 370 is not
    EXPECT_EQ(view->cellForItem({0, 0})->frame(), (Rect{0, 170, 156, 40}));

    bool finished = false;
    // The switch takes its duration from the surrounding block, hence the checks at 250 ms and 550
    // ms around its 500 ms.
    View::animate(0.5, [&] {
        view->setCollectionViewLayout(flow, true, [&](bool f) { finished = f; });
    });
    // Every row of the flow layout that shows is there at once, moving from its cascaded place;
    // row 0 moves too and leaves when the switch ends.
    EXPECT_EQ(shown(), (std::vector<int>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(view->cellForItem({0, 3})->frame(), (Rect{0, 120, 156, 40}));  // model value
    EXPECT_NEAR(presentedFrame(*view->cellForItem({0, 3})).origin.y, 170 + 200 * 9, 1);
    advance(250ms);
    const double mid = presentedFrame(*view->cellForItem({0, 3})).origin.y;
    EXPECT_LT(mid, 170 + 200 * 9);
    EXPECT_GT(mid, 120);
    advance(300ms);
    EXPECT_EQ(presentedFrame(*view->cellForItem({0, 3})).origin.y, 120);
    EXPECT_TRUE(finished);
    EXPECT_EQ(view->contentOffset(), (Point{0, 80}));  // the flow layout keeps the proposed one
    // The cell of row 0 (not visible in the flow layout) went back to the pool once it ended.
    EXPECT_FALSE(view->cellForItem({0, 0}));
}

TEST_F(CollectionViewTest, AnimatedSwitchOutsideABlockRunsItsOwnDuration) {
    load();
    // Offset 0 puts the visible part at 0 to 170, so row 0 at 170 begins exactly where it ends and
    // is not shown.
    auto cascade = std::make_shared<CascadeLayout>(20, Size{156, 40}, 170, view->contentSize(), Point{0, 0});
    bool finished = false;
    view->setCollectionViewLayout(cascade, true, [&](bool f) { finished = f; });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(view->cellForItem({0, 3}));  // leaving cells stay while the switch runs
    // The cast to int cuts off fractions of a millisecond; the extra 10 make sure the end is
    // passed.
    advance(std::chrono::milliseconds(int(CollectionView::kLayoutTransitionDuration * 1000) + 10));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(shown().empty());  // every row now lies below the visible area
}

class ListController : public CollectionViewController {
public:
    using CollectionViewController::CollectionViewController;
    int numberOfItems(CollectionView&, int) override { return 3; }
    CollectionViewCellPtr cellForItem(CollectionView& c, IndexPath p) override {
        return c.dequeueReusableCell("item", p);
    }
    void didSelectItem(CollectionView&, IndexPath p) override { picked = p.row; }
    int picked = -1;
};

TEST_F(CollectionViewTest, ControllerIsItsViewsDataSourceAndDelegate) {
    auto layout = CollectionViewFlowLayout::create();
    layout->setItemSize({156, 50});
    auto controller = std::make_shared<ListController>(layout);
    auto cv = controller->collectionView();
    EXPECT_EQ(cv->collectionViewLayout(), layout);
    cv->registerCell("item", [] { return makeCollectionViewCell<CollectionViewCell>("item"); });
    window->setRootViewController(controller);
    // Three rows of 50 take 150 of the 195, so all of them have cells.
    cv->setFrame({0, 0, 156, 195});
    window->layoutIfNeeded();
    EXPECT_EQ(cv->visibleCells().size(), 3u);
    // y 120 lies in row 2, which spans 100 to 150.
    window->tap({40, 120});
    EXPECT_EQ(controller->picked, 2);
}

}  // namespace
}  // namespace kestros::ui
