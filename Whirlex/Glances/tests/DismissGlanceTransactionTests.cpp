// The glances' dismissal: the snapshot goes into the animation window and slides down by its own
// height in 0.25 s, and the transaction completes when the slide has ended.

#include <chrono>

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXUIDismissGlanceTransaction.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

class DismissGlanceTransactionTest : public kestros::testing::DeviceTest {};

TEST_F(DismissGlanceTransactionTest, TheSnapshotSlidesOffTheBottomAndTheTransactionThenCompletes) {
    auto snapshot = ui::View::create(ui::Rect(0, 0, 156, 195));
    auto t = WLXUIDismissGlanceTransaction::create(snapshot);
    t->begin();
    EXPECT_EQ(snapshot->superview(), t->animationWindow());
    EXPECT_TRUE(t->isAnimating());
    advance(100ms);
    EXPECT_FALSE(t->isComplete()) << "still sliding";
    advance(200ms);
    drain();
    EXPECT_DOUBLE_EQ(snapshot->transform().ty, 195);
    EXPECT_DOUBLE_EQ(snapshot->transform().tx, 0);
    EXPECT_TRUE(t->isComplete());
}

TEST_F(DismissGlanceTransactionTest, WithoutASnapshotItCompletesAtOnce) {
    auto t = WLXUIDismissGlanceTransaction::create(nullptr);
    t->begin();
    drain();
    EXPECT_TRUE(t->isComplete());
}

}  // namespace
}  // namespace whirlex
