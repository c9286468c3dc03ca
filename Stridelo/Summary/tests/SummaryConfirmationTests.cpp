// The saved-workout confirmation: its sound, its dismiss handler (once, as the notice starts to
// fade), the check mark's frames and the places of the mark and the text on both displays.

#include <gtest/gtest.h>

#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/Summary/SRLSummarySaveConfirmationView.h"
#include "Stridelo/Summary/tests/SummaryTestSupport.h"
#include "kestros/audio/SystemSound.h"

namespace stridelo {
namespace {

class SummaryConfirmationTest : public summarytest::SummaryTest {};

TEST_F(SummaryConfirmationTest, PlaysItsSoundAndRunsTheHandlerWhenItGoes) {
    // The recorded sounds are kept outside the view, so those of earlier tests have to go before
    // this one is counted.
    kestros::audio::clearRecordedSounds();
    auto view = SRLSummarySaveConfirmationView::create();
    view->alertViewWillDismiss();  // no handler: nothing
    view->alertViewWillPresent();
    auto sounds = kestros::audio::recordedSounds();
    // Stops the test unless there is exactly one sound, as the next lines read the first entry.
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].id, 1518u);
    EXPECT_TRUE(sounds[0].start);
    int dismissed = 0;
    // Set after the first dismissal, so the count of 1 below comes from the second one alone.
    view->setDissmissHandler([&] { ++dismissed; });
    view->alertViewWillDismiss();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SummaryConfirmationTest, PreparesTheCheckMarkFramesAndShowsTheLast) {
    auto view = SRLSummarySaveConfirmationView::create();
    ASSERT_EQ(view->checkAnimationImages().size(), 41u);
    // The image view rests on the last frame, the finished mark, so that is what shows while no
    // animation runs.
    EXPECT_EQ(view->checkImageView()->image(), view->checkAnimationImages().back());
    EXPECT_EQ(view->checkImageView()->superview().get(), view.get()) << "beside the container, not in it";
    EXPECT_EQ(view->savedLabel()->superview(), view->containerView());
    EXPECT_EQ(view->savedLabel()->text(), "Workout Saved");
    EXPECT_DOUBLE_EQ(view->checkAnimationDuration(), 1.0);
    EXPECT_EQ(view->checkAnimationRepeatCount(), 1);
}

TEST_F(SummaryConfirmationTest, MarkAndTextSitAtTheirPlacesOnBothDisplays) {
    struct Case {
        kestros::ui::DeviceVariant variant;
        double width, height, markTop, baseline, markSide;
    } cases[] = {{kestros::ui::DeviceVariant::Compact, 136, 170, 40.0, 119.5, 42.0},
                 {kestros::ui::DeviceVariant::Regular, 156, 195, 49.0, 135.0, 48.0}};
    for (const auto& c : cases) {
        // Comes before create, because the frames of the mark are chosen for the display in force.
        kestros::ui::Screen::main().setVariant(c.variant);
        auto view = SRLSummarySaveConfirmationView::create();
        // Each display's own frames of the mark.
        ASSERT_EQ(view->checkAnimationImages().size(), 41u);
        for (const auto& frame : view->checkAnimationImages())
            EXPECT_EQ(frame->size(), (kestros::ui::Size{c.markSide, c.markSide}));
        // The view gets the whole display; the mark and the text are placed by the layout below,
        // after the long text is set.
        view->setFrame({0, 0, c.width, c.height});
        // A long text wraps; its first line keeps the baseline.
        view->savedLabel()->setText("Your workout was saved to your activity history");
        view->layoutIfNeeded();
        const auto mark = view->checkImageView()->frame();
        EXPECT_DOUBLE_EQ(mark.origin.y, c.markTop);
        EXPECT_DOUBLE_EQ(mark.width(), c.markSide);
        // Centred across the width: (136 - 42) / 2 = 47 on the compact display and (156 - 48) / 2
        // = 54 on the regular one.
        EXPECT_DOUBLE_EQ(mark.origin.x, (c.width - mark.width()) * 0.5);
        const auto label = view->savedLabel()->frame();
        EXPECT_GT(view->savedLabel()->textLayout()->lines.size(), 1u);
        // The text hangs from its first baseline, so further lines grow downwards and do not move
        // the first one.
        EXPECT_NEAR(label.origin.y + view->savedLabel()->firstBaseline(), c.baseline, 1e-9);
        EXPECT_DOUBLE_EQ(label.width(), c.width);
        EXPECT_EQ(view->containerView()->frame(), view->bounds());
    }
}

TEST_F(SummaryConfirmationTest, ShownForOneSecondItsHandlerRunsAsTheFadeOutBegins) {
    auto view = SRLSummarySaveConfirmationView::create();
    int dismissed = 0;
    view->setDissmissHandler([&] { ++dismissed; });
    // The notice takes 0.3 s to fade in and then stays for 1 s, so the fade-out begins at 1.3 s.
    // The checks stand on both sides of it, at 1.2 s and 1.4 s, and the last second takes in the
    // end of the fade.
    SRLAlertController::initWithAlertView(view)->showForDuration(1.0);
    runFor(1.2);
    EXPECT_EQ(dismissed, 0);
    runFor(0.2);
    EXPECT_EQ(dismissed, 1) << "after 0.3 s in and the 1 s hold";
    runFor(1.0);
    EXPECT_EQ(dismissed, 1) << "once";
}

}  // namespace
}  // namespace stridelo
