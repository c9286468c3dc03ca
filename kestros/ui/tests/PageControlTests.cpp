// Page dots: the fitted row, the clamped current page with its dot's colour, taps that move one
// page on an enabled control only, and the mirrored row right to left.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/PageControl.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

class PageControlTest : public testing::DeviceTest {};

TEST_F(PageControlTest, FitsTheRowOfDotsAndClampsTheCurrentPage) {
    auto dots = PageControl::create();
    EXPECT_EQ(dots->sizeThatFits({}), (Size{0, 37}));
    dots->setNumberOfPages(4);
    dots->sizeToFit();
    EXPECT_EQ(dots->bounds().size, (Size{4 * 7 + 3 * 9, 37}));
    dots->layoutIfNeeded();
    ASSERT_EQ(dots->dotViews().size(), 4u);
    EXPECT_EQ(dots->dotViews()[1]->frame(), (Rect{16, 15, 7, 7}));

    struct Case {
        int64_t asked, shown;
    };
    for (const Case& c : {Case{2, 2}, Case{7, 3}, Case{-1, 0}}) {
        dots->setCurrentPage(c.asked);
        EXPECT_EQ(dots->currentPage(), c.shown) << c.asked;
        for (int64_t i = 0; i < 4; ++i)
            EXPECT_EQ(dots->dotViews()[size_t(i)]->backgroundColor(),
                      i == c.shown ? dots->currentPageIndicatorTintColor() : dots->pageIndicatorTintColor())
                << c.asked << " " << i;
    }
    // Fewer pages pull the current page back; a negative count is none.
    dots->setCurrentPage(3);
    dots->setNumberOfPages(2);
    EXPECT_EQ(dots->currentPage(), 1);
    EXPECT_EQ(dots->dotViews().size(), 2u);
    dots->setNumberOfPages(-3);
    EXPECT_EQ(dots->numberOfPages(), 0);
    EXPECT_EQ(dots->currentPage(), 0);
}

TEST_F(PageControlTest, TapsMoveOnePageOnlyWhenEnabled) {
    auto window = Window::create();
    window->makeKeyAndVisible();
    auto dots = PageControl::create({0, 50, 156, 37});
    dots->setNumberOfPages(3);
    window->addSubview(dots);
    window->layoutIfNeeded();
    int changes = 0;
    dots->setValueChangedAction([&](PageControl&) { ++changes; });

    window->tap({150, 68});  // right of the first dot
    EXPECT_EQ(dots->currentPage(), 1);
    window->tap({5, 68});
    EXPECT_EQ(dots->currentPage(), 0);
    window->tap({5, 68});  // no page before the first
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_EQ(changes, 2);

    dots->setEnabled(false);
    window->tap({150, 68});
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_EQ(changes, 2);
}

TEST_F(PageControlTest, RightToLeftTheFirstPageIsRightmostAndTapsMoveTheOtherWay) {
    auto window = Window::create();
    window->makeKeyAndVisible();
    auto dots = PageControl::create({0, 50, 156, 37});
    dots->setNumberOfPages(3);
    window->addSubview(dots);
    EXPECT_FALSE(dots->isLayoutRightToLeft());  // the device's locale writes left to right
    dots->setLayoutRightToLeft(true);
    window->layoutIfNeeded();
    // The row is 39 wide, centred: slots at 58.5, 74.5 and 90.5.
    ASSERT_EQ(dots->dotViews().size(), 3u);
    EXPECT_DOUBLE_EQ(dots->dotViews()[0]->frame().origin.x, 90.5);
    EXPECT_DOUBLE_EQ(dots->dotViews()[2]->frame().origin.x, 58.5);
    int changes = 0;
    dots->setValueChangedAction([&](PageControl&) { ++changes; });
    window->tap({5, 68});  // left of the first page's dot: the next page
    EXPECT_EQ(dots->currentPage(), 1);
    window->tap({150, 68});
    EXPECT_EQ(dots->currentPage(), 0);
    window->tap({150, 68});  // no page before the first
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_EQ(changes, 2);

    // Unset, the locale decides.
    dots->setLayoutRightToLeft(std::nullopt);
    ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(std::string("he_IL")), prefs::kAnyApplication));
    EXPECT_TRUE(dots->isLayoutRightToLeft());
    ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value(std::string("en_US")), prefs::kAnyApplication));
    EXPECT_FALSE(dots->isLayoutRightToLeft());
}

}  // namespace
}  // namespace kestros::ui
