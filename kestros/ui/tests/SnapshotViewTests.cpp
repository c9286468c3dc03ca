// Snapshot views: a still picture of another view that leaves that view's tree alone, keeps its
// picture when the view changes, lays out pending changes only when asked to wait for them, and
// is refused for a view that cannot be drawn.
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SnapshotView.h"
#include "kestros/ui/Transaction.h"

namespace kestros::ui {
namespace {

uint32_t rgb(const Surface& s, int x, int y) { return s.at(x, y) & 0xFFFFFF; }

class SnapshotViewTest : public testing::DeviceTest {
protected:
    // A red view with a blue square in its top left corner.
    ViewPtr source() {
        auto v = View::create({{30, 40}, {20, 10}});
        v->setBackgroundColor(Color::rgb(1, 0, 0));
        auto square = View::create({{0, 0}, {5, 5}});
        square->setBackgroundColor(Color::rgb(0, 0, 1));
        v->addSubview(square);
        return v;
    }
};

TEST_F(SnapshotViewTest, ShowsAStillPictureOfTheViewAndLeavesItsTreeAlone) {
    auto parent = View::create({{0, 0}, {100, 100}});
    auto v = source();
    parent->addSubview(v);
    auto snapshot = SnapshotView::ofView(*v, false);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->frame(), (Rect{{0, 0}, {20, 10}})) << "the view's bounds, at the origin";
    EXPECT_TRUE(snapshot->subviews().empty()) << "a picture, not the live views";
    EXPECT_EQ(v->superview(), parent);
    EXPECT_EQ(v->subviews().size(), 1u);
    ASSERT_TRUE(snapshot->image());
    const Surface& picture = snapshot->image()->surface();
    EXPECT_EQ(picture.width, int(20 * Screen::main().scale()));
    EXPECT_EQ(snapshot->image()->size(), (Size{20, 10}));
    EXPECT_EQ(rgb(picture, 2, 2), 0x0000FFu);
    EXPECT_EQ(rgb(picture, 30, 15), 0xFF0000u);

    // Changing or dropping the view afterwards does not touch the picture.
    v->setBackgroundColor(Color::rgb(0, 1, 0));
    v->subviews()[0]->removeFromSuperview();
    v->removeFromSuperview();
    v.reset();
    auto drawn = renderView(*snapshot, {});
    ASSERT_TRUE(drawn);
    EXPECT_EQ(rgb(*drawn, 2, 2), 0x0000FFu);
    EXPECT_EQ(rgb(*drawn, 30, 15), 0xFF0000u);
}

TEST_F(SnapshotViewTest, WaitingForScreenUpdatesLaysOutThePendingChangesFirst) {
    struct Row {
        bool afterScreenUpdates;
        uint32_t expectedAtRight;
    };
    // The layout moves the blue square from the left to the right edge.
    for (auto row : {Row{false, 0xFF0000u}, Row{true, 0x0000FFu}}) {
        auto v = source();
        v->setLayoutHandler([](View& view) { view.subviews()[0]->setFrame({{15, 0}, {5, 5}}); });
        v->setNeedsLayout();
        auto snapshot = SnapshotView::ofView(*v, row.afterScreenUpdates);
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(rgb(snapshot->image()->surface(), 36, 2), row.expectedAtRight) << row.afterScreenUpdates;
        Transaction::flush();
    }
}

TEST_F(SnapshotViewTest, AViewThatCannotBeDrawnHasNoSnapshot) {
    for (Size size : {Size{0, 10}, Size{20, 0}, Size{double(Surface::kMaxDimension), 10}}) {
        auto v = View::create({{0, 0}, size});
        EXPECT_EQ(SnapshotView::ofView(*v, false), nullptr) << size.width << "x" << size.height;
    }
}

}  // namespace
}  // namespace kestros::ui
