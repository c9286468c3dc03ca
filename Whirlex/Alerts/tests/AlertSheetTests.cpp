#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertSheetViewController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;

class RecordingSheetDelegate : public WLXAlertSheetViewControllerDelegate {
public:
    void actionSheetControllerWillTapActionAtIndexPath(WLXAlertSheetViewController&, IndexPath p) override {
        events.push_back("will " + std::to_string(p.section) + "." + std::to_string(p.row));
    }
    void actionSheetControllerDidTapActionAtIndexPath(WLXAlertSheetViewController&, IndexPath p) override {
        events.push_back("did " + std::to_string(p.section) + "." + std::to_string(p.row));
    }
    std::vector<std::string> events;
};

class AlertSheetTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<WLXAlertSheetViewController> sheet(size_t actions, std::vector<std::string>* tapped = nullptr) {
        WLXAlertSheetViewController::Items items;
        for (size_t i = 0; i < actions; ++i)
            items.push_back(VUKActionSheetItem::actionWithTitle("Row " + std::to_string(i), 0, [tapped](VUKActionSheetItem& it) {
                if (tapped) tapped->push_back(it.title());
            }));
        auto s = WLXAlertSheetViewController::alertSheetControllerWithActions(std::move(items), "Harbour", "Ferry at 5:55");
        window = Window::create(Screen::main().bounds());
        window->addSubview(s->view());
        s->view()->setFrame(window->bounds());
        s->view()->layoutIfNeeded();
        return s;
    }
    std::shared_ptr<Window> window;
};

TEST_F(AlertSheetTest, TheHeaderFillsTheScreenAboveFewActionsAndIsJustTheTextAboveMany) {
    const auto& m = WLXAlertSheetMetrics::current();
    const double screen = Screen::main().bounds().size.height;
    struct Case {
        size_t actions;
        bool fits;
    } cases[] = {{2, true}, {12, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.actions);
        auto s = sheet(c.actions);
        const double text =
            s->titleLabel()->frame().size.height + s->messageLabel()->frame().size.height + 2 * m.headerMargin;
        const double rows = double(c.actions) * (m.bodyLeading + m.rowExtraHeight);
        EXPECT_GT(s->titleLabel()->frame().size.height, 0);
        EXPECT_DOUBLE_EQ(s->messageLabel()->frame().origin.y, s->titleLabel()->frame().size.height)
            << "the message sits right under the title";
        EXPECT_DOUBLE_EQ(s->headerHeight(), c.fits ? screen - rows : text);
        EXPECT_EQ(s->tableView()->bounces(), !c.fits) << "only a sheet taller than the screen bounces";
    }
}

TEST_F(AlertSheetTest, ValuesFollowTheDeviceVariant) {
    auto compact = WLXAlertSheetMetrics::forVariant(0), larger = WLXAlertSheetMetrics::forVariant(1);
    EXPECT_DOUBLE_EQ(compact.headerMargin, 9.5);
    EXPECT_DOUBLE_EQ(larger.headerMargin, 12);
    EXPECT_DOUBLE_EQ(compact.labelFontSize, 15);
    EXPECT_DOUBLE_EQ(larger.labelFontSize, 16);
    EXPECT_DOUBLE_EQ(compact.labelLineSpacing, 17);
    EXPECT_DOUBLE_EQ(larger.labelLineSpacing, 18);
    EXPECT_GT(larger.bodyLeading, compact.bodyLeading);
    for (auto& m : {compact, larger}) {
        EXPECT_DOUBLE_EQ(m.springDuration, 0.91);
        EXPECT_DOUBLE_EQ(m.backgroundFadeDuration, 0.25);
        EXPECT_DOUBLE_EQ(m.rowExtraHeight, 4);
    }
}

TEST_F(AlertSheetTest, ATapRunsTheHandlerTellsTheDelegateAndKeepsOnlyRemainingSelectionsHighlighted) {
    std::vector<std::string> tapped;
    auto s = sheet(3, &tapped);
    auto delegate = std::make_shared<RecordingSheetDelegate>();
    s->setDelegate(delegate);
    s->actions()[2]->setShouldRemainSelected(true);
    s->tapActionAtIndex(1);
    s->tapActionAtIndex(2);
    EXPECT_EQ(tapped, (std::vector<std::string>{"Row 1", "Row 2"}));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will 0.1", "did 0.1", "will 0.2", "did 0.2"}));
    ASSERT_TRUE(s->lastSelectedIndexPath());
    EXPECT_EQ(s->lastSelectedIndexPath()->row, 2);
    EXPECT_FALSE(s->actions()[1]->isSelected());
    EXPECT_TRUE(s->actions()[2]->isSelected()) << "an item that should remain selected stays highlighted";
}

TEST_F(AlertSheetTest, EqualTextsAskForNoLayoutAndActionsBeforeLoadingAreOnlyStored) {
    auto unloaded = WLXAlertSheetViewController::alertSheetControllerWithActions(
        WLXAlertSheetViewController::Items{VUKActionSheetItem::actionWithTitle("Only", 0, nullptr)}, "T", "M");
    EXPECT_FALSE(unloaded->isViewLoaded());
    EXPECT_EQ(unloaded->actions().size(), 1u);

    auto s = sheet(1);
    ASSERT_FALSE(s->view()->needsLayout());
    s->setSheetTitle("Harbour");
    s->setMessage("Ferry at 5:55");
    s->setAttributedMessage(std::nullopt);
    EXPECT_FALSE(s->view()->needsLayout()) << "the same texts again";
    s->setMessage("Ferry cancelled");
    EXPECT_TRUE(s->view()->needsLayout());
    s->view()->layoutIfNeeded();
    EXPECT_EQ(s->messageLabel()->text(), "Ferry cancelled");
    s->setAttributedMessage(AttributedString("Ferry at noon"));
    s->view()->layoutIfNeeded();
    EXPECT_EQ(s->messageLabel()->text(), "Ferry at noon") << "the attributed message wins";
}

TEST_F(AlertSheetTest, TheSheetSlidesInAndOutAndEachCompletionRunsOnceEvenWhenInterrupted) {
    auto s = sheet(2);
    const double screen = Screen::main().bounds().size.height;
    int presented = 0, dismissed = 0;
    s->animatePresentationWithCompletion([&] { ++presented; });
    auto layer = s->contentView()->layer();
    ASSERT_TRUE(layer->animation("slide_in"));
    EXPECT_DOUBLE_EQ(s->contentView()->center().y, s->contentView()->bounds().size.height / 2)
        << "the model is at its place on screen";
    EXPECT_GT(layer->presentationValue("position")[1], screen / 2) << "it starts below the screen";
    advance(500ms);
    EXPECT_EQ(presented, 0);
    advance(1s);
    EXPECT_EQ(presented, 1);
    EXPECT_FALSE(layer->animation("slide_in"));
    EXPECT_DOUBLE_EQ(s->backgroundView()->alpha(), 1);

    auto background = s->backgroundView();
    s->animateDismissalWithCompletion([&] { ++dismissed; });
    ASSERT_TRUE(layer->animation("slide_out"));
    EXPECT_DOUBLE_EQ(s->contentView()->center().y, screen + s->contentView()->bounds().size.height / 2);
    layer->removeAllAnimations();  // interrupted
    drain();
    EXPECT_EQ(dismissed, 1);
    advance(1s);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(presented, 1);
    EXPECT_FALSE(s->backgroundView()) << "the background goes once it has faded";
    EXPECT_FALSE(background->superview());
}

TEST_F(AlertSheetTest, ATextSizeChangeReloadsTheSheet) {
    auto s = sheet(1);
    s->actions()[0]->setSelected(true);
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXContentSizeCategoryDidChangeNotification, nullptr);
    drain();
    auto cell = std::dynamic_pointer_cast<TableViewCell>(s->buttonForActionAtIndex(0));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isSelected()) << "the rows were rebuilt from the items";
}

TEST_F(AlertSheetTest, AlertActionsBecomeRowsOfTheirStyleThatRunTheirHandlerOnce) {
    int runs = 0;
    auto s = WLXAlertSheetViewController::alertSheetControllerWithActions(
        std::vector<WLXUIAlertActionPtr>{WLXUIAlertAction::actionWithTitle("Crash", 1, [&](WLXUIAlertAction&) { ++runs; })},
        "Stuck", "Timed out");
    ASSERT_EQ(s->actions().size(), 1u);
    EXPECT_EQ(s->actions()[0]->title(), "Crash");
    EXPECT_EQ(s->actions()[0]->style(), VUKActionSheetItem::kStyleDestructive) << "the action's style is kept";
    s->actions()[0]->perform();
    s->actions()[0]->perform();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace whirlex
