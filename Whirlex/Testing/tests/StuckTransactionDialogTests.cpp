// The stuck-transaction dialog's presentation states and its delegate calls.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXStuckTransactionDialog.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using State = WLXStuckTransactionDialog::State;

struct Delegate : WLXStuckTransactionDialogDelegate {
    int crashes = 0, dismissals = 0;
    void stuckTransactionDialogDidSelectCrash(WLXStuckTransactionDialog&) override { ++crashes; }
    void stuckTransactionDialogDidDismiss(WLXStuckTransactionDialog&) override { ++dismissals; }
};

class StuckDialogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dialog_ = std::make_shared<WLXStuckTransactionDialog>();
        dialog_->setDelegate(delegate_);
    }
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    std::shared_ptr<WLXStuckTransactionDialog> dialog_;
};

TEST_F(StuckDialogTest, ShowsAboveNormalWindowsAndDismissesOnce) {
    dialog_->dismiss();  // hidden: nothing
    EXPECT_EQ(delegate_->dismissals, 0);
    dialog_->show();
    ASSERT_NE(dialog_->window(), nullptr);
    EXPECT_EQ(dialog_->window()->level(), kWLXStuckTransactionWindowLevel);
    EXPECT_EQ(dialog_->presentationState(), State::Presenting);
    advance(1s);
    EXPECT_EQ(dialog_->presentationState(), State::Shown);
    auto shown = dialog_->window();
    dialog_->show();  // shown: nothing
    EXPECT_EQ(dialog_->window(), shown);
    dialog_->dismiss();
    EXPECT_EQ(dialog_->presentationState(), State::Dismissing);
    dialog_->show();  // dismissing: nothing
    advance(1s);
    EXPECT_EQ(dialog_->presentationState(), State::Hidden);
    EXPECT_EQ(dialog_->window(), nullptr);
    EXPECT_EQ(delegate_->dismissals, 1);
}

TEST_F(StuckDialogTest, DismissDuringPresentationHappensRightAfterIt) {
    dialog_->show();
    dialog_->dismiss();
    EXPECT_TRUE(dialog_->needsDismissalAfterPresentation());
    advance(2s);  // the sheet slides in, then out
    EXPECT_EQ(dialog_->presentationState(), State::Hidden);
    EXPECT_EQ(delegate_->dismissals, 1);
}

TEST_F(StuckDialogTest, TheActionAsksForTheCrashWithoutDismissing) {
    dialog_->show();
    advance(1s);
    auto button = dialog_->crashButton();
    auto p = button->convertPointTo({10, 10}, dialog_->window().get());
    dialog_->window()->tap(p);
    drain();
    EXPECT_EQ(delegate_->crashes, 1);
    EXPECT_EQ(dialog_->presentationState(), State::Shown);
}

TEST_F(StuckDialogTest, TheWindowShowsTheSheetWhichOutlivesTheDialogUntilTheNextShow) {
    dialog_->show();
    auto sheet = dialog_->alertViewController();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(dialog_->window()->rootViewController(), sheet);
    EXPECT_EQ(sheet->sheetTitle(), "Stuck Transaction");
    EXPECT_EQ(sheet->message(), "Whirlex has timed out");
    ASSERT_EQ(sheet->actions().size(), 1u);
    EXPECT_EQ(sheet->actions()[0]->title(), "Kill Whirlex");
    EXPECT_EQ(sheet->actions()[0]->style(), 1);
    sheet->actions()[0]->perform();  // asks for the crash even before the sheet is up
    EXPECT_EQ(delegate_->crashes, 1);
    advance(1s);
    dialog_->dismiss();
    advance(1s);
    ASSERT_EQ(dialog_->presentationState(), State::Hidden);
    EXPECT_EQ(dialog_->alertViewController(), sheet);
    dialog_->show();
    EXPECT_NE(dialog_->alertViewController(), sheet);
    // A gone dialog's action does nothing.
    auto action = dialog_->alertViewController()->actions()[0];
    dialog_.reset();
    action->perform();
    EXPECT_EQ(delegate_->crashes, 1);
}

}  // namespace
}  // namespace whirlex
