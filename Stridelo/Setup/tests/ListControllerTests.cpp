// The activity list controller: its rows with and without the last workout, the gradient slices,
// the fitted-font cache, the reduced list, the touch path with its trace points, first-use alerts
// and the selection and cascade animations.

#include <algorithm>
#include <cmath>
#include <memory>

#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"
#include "Stridelo/Setup/SRLCascadingActivityListLayout.h"
#include "Stridelo/Setup/SRLSessionActivityLastWorkoutObserver.h"
#include "Stridelo/Setup/SRLWorkoutDescriptions.h"
#include "Stridelo/Setup/tests/ListTestSupport.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthService.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/PreferredFonts.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/SnapshotView.h"

namespace stridelo::listtest {
namespace {

using kestros::plist::Value;
using kestros::ui::IndexPath;
using kestros::ui::Rect;

struct RecordingDelegate : SRLActivityListViewControllerDelegate {
    struct Selection {
        SRLSessionActivityTypePtr type;
        bool usePreconfiguredGoal;
    };
    struct Completion {
        kestros::ui::ViewPtr snapshot;
        Rect frame;
    };
    void activityListViewControllerDidSelectActivityType(SRLActivityListViewController&, const SRLSessionActivityTypePtr& t,
                                                         bool use) override {
        selections.push_back({t, use});
    }
    void activityListViewControllerCompletedWithSnapshotView(SRLActivityListViewController&, kestros::ui::ViewPtr v,
                                                             Rect frame) override {
        completions.push_back({std::move(v), frame});
    }
    std::vector<Selection> selections;
    std::vector<Completion> completions;
};

class ListControllerTest : public ListTest {
protected:
    void TearDown() override {
        list.reset();
        ListTest::TearDown();
    }
    // A list over the types, shown in the window, after the first last-workout answer.
    void show(std::vector<SRLSessionActivityTypePtr> types = threeTypes()) {
        list = SRLActivityListViewController::initWithHealthStore(healthStore, std::move(types));
        delegate = std::make_shared<RecordingDelegate>();
        list->setDelegate(delegate);
        list->setAlertProvider({});
        window->setRootViewController(list);
        drain();
        layout();
    }
    void layout() { list->collectionView()->layoutIfNeeded(); }
    int rows() { return list->numberOfItems(*list->collectionView(), 0); }
    std::shared_ptr<SRLActivityListCollectionViewCell> cell(int row) {
        return std::dynamic_pointer_cast<SRLActivityListCollectionViewCell>(list->collectionView()->cellForItem({0, row}));
    }
    std::string nameAt(int row) {
        auto c = cell(row);
        return c && c->activityNameLabel()->attributedText() ? c->activityNameLabel()->attributedText()->string() : "";
    }
    // Centre of a row in window coordinates.
    kestros::ui::Point centreOf(int row) {
        const auto f = cell(row)->frame();
        return list->collectionView()->convertPointTo({f.midX(), f.midY()}, nullptr);
    }

    std::shared_ptr<SRLActivityListViewController> list;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ListControllerTest, WithoutALastWorkoutRowsAreTheDefaultsInTheirOrder) {
    show();
    ASSERT_EQ(rows(), 3);
    EXPECT_FALSE(list->lastWorkout());
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeWalking)->localizedName());
    EXPECT_EQ(nameAt(1), type(kSRLActivityTypeRunning)->localizedName());
    EXPECT_EQ(nameAt(2), type(kSRLActivityTypeCycling)->localizedName());
    EXPECT_FALSE(std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0)));
    // One slice per row, each a row high (no top slice), at the screen's scale.
    ASSERT_EQ(list->gradientImages().size(), 3u);
    for (const auto& image : list->gradientImages()) {
        EXPECT_EQ(image->scale(), 2);
        EXPECT_EQ(image->surface().height, 86);
        EXPECT_EQ(image->surface().width, 2);
    }
    EXPECT_EQ(cell(1)->backgroundImageView()->image(), list->gradientImages()[1]);
    EXPECT_TRUE(logs().contains("[WRKT] Updating activity list with last workout (null)"));
    EXPECT_EQ(list->title(), "Workout");
}

TEST_F(ListControllerTest, LastWorkoutLeadsTheListAndItsTypeIsNotRepeated) {
    auto run = makeWorkout(kSRLActivityTypeRunning, false, 5000);
    saveWorkout(run);
    show();
    ASSERT_TRUE(list->lastWorkout());
    EXPECT_EQ(list->lastWorkout()->uuid(), run->uuid());
    ASSERT_EQ(rows(), 3);
    auto detail = std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0));
    ASSERT_TRUE(detail);
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeRunning)->localizedName());
    EXPECT_EQ(nameAt(1), type(kSRLActivityTypeWalking)->localizedName());
    EXPECT_EQ(nameAt(2), type(kSRLActivityTypeCycling)->localizedName());
    EXPECT_EQ(detail->workoutDate(), run->startDate());
    EXPECT_EQ(detail->frame().height(), 67);
    // The key metric in the longest unit style that fits, inside the app's format.
    std::string expected;
    for (auto style : {3, 2, 1}) {
        expected = "Last: " + RZ_localizedKeyMetricStringWithUnitStyle(*run, style);
        if (expected.find('\n') == std::string::npos &&
            kestros::ui::text::advance(expected, detail->lastKeyMetricValueLabel()->font()) <=
                detail->maxLastKeyMetricValueLabelWidth())
            break;
    }
    // The two-line style never shows in the one-line row.
    EXPECT_EQ(expected, "Last: " + RZ_localizedKeyMetricStringWithUnitStyle(*run, kestros::fitness::kUnitStyleLong));
    EXPECT_EQ(detail->lastKeyMetricValueLabel()->attributedText()->string(), expected);
    EXPECT_EQ(detail->lastMetricCenteredColonRange().location, 6u);
    // The top slice is the last-workout row's height; the light colour ends at the top.
    ASSERT_EQ(list->gradientImages().size(), 3u);
    EXPECT_EQ(list->gradientImages()[0]->surface().height, 134);
    EXPECT_EQ(list->gradientImages()[1]->surface().height, 86);
    EXPECT_EQ(std::dynamic_pointer_cast<SRLActivityListCollectionViewCell>(cell(0))->backgroundImageView()->image(),
              list->gradientImages()[0]);
    // The last-workout row picks its workout's type.
    EXPECT_TRUE(list->_activityTypeIdentifierForIndexPath({0, 0})->isEqual(type(kSRLActivityTypeRunning)));
}

TEST_F(ListControllerTest, LastWorkoutRemovesOnlyItsOwnPlace) {
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, true, 5000));
    show(SRLSessionActivityType::supportedActivityTypes());
    ASSERT_TRUE(list->allActivityTypes());
    const auto& listed = *list->allActivityTypes();
    EXPECT_EQ(listed.size(), SRLSessionActivityType::supportedActivityTypes().size() - 1);
    auto has = [&](const SRLSessionActivityTypePtr& t) {
        return std::any_of(listed.begin(), listed.end(), [&](const SRLSessionActivityTypePtr& x) { return x->isEqual(t); });
    };
    EXPECT_FALSE(has(type(kSRLActivityTypeRunning, true)));
    EXPECT_TRUE(has(type(kSRLActivityTypeRunning, false)));
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeRunning, true)->localizedName());
}

TEST_F(ListControllerTest, GradientRunsFromLightAtTheTopToDarkAtTheBottom) {
    const auto colors = kestros::fitness::MetricColors::keyMetricColors();
    const auto images = SRLActivityListViewController::_cellGradientImagesWithCellSize({154, 43}, 4, 67, *colors);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[0]->surface().height, 134);
    auto channel = [](uint32_t px, int shift) { return int((px >> shift) & 0xff); };
    // Brightness sum of a pixel (the format's byte order does not matter for a sum of channels).
    auto sum = [&](uint32_t px) { return channel(px, 0) + channel(px, 8) + channel(px, 16) + channel(px, 24); };
    const auto top = images[0]->surface().at(0, 0);
    const auto bottom = images[3]->surface().at(0, images[3]->surface().height - 1);
    EXPECT_NE(top, bottom);
    const auto light = colors->gradientLightColor;
    const auto dark = colors->gradientDarkColor;
    const bool lightIsBrighter = light.red + light.green + light.blue > dark.red + dark.green + dark.blue;
    EXPECT_EQ(sum(top) > sum(bottom), lightIsBrighter);
    // No rows, or sizes no bitmap can have: no images (and no bad sizes).
    EXPECT_TRUE(SRLActivityListViewController::_cellGradientImagesWithCellSize({154, 43}, 0, 0, *colors).empty());
    EXPECT_TRUE(SRLActivityListViewController::_cellGradientImagesWithCellSize({154, 43}, 1, -500, *colors).empty());
    EXPECT_TRUE(SRLActivityListViewController::_cellGradientImagesWithCellSize({154, 43}, 1u << 30, 0, *colors).empty());
}

TEST_F(ListControllerTest, SameWorkoutWithTheSameListDoesNotReload) {
    auto run = makeWorkout(kSRLActivityTypeRunning, false, 5000);
    saveWorkout(run);
    show();
    kestros::metrics::recorder().clear();
    // The same object, then a copy with the same UUID.
    list->_updateActivityListWithLastWorkout(list->lastWorkout());
    SRLSmartGoalStore(healthStore).setCachedLastWorkout(run);
    auto copy = SRLSmartGoalStore(healthStore).cachedLastWorkout();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->uuid(), run->uuid());
    ASSERT_NE(copy, list->lastWorkout());
    list->_updateActivityListWithLastWorkout(copy);
    layout();
    EXPECT_EQ(traceCount(kSRLTraceActivityListCellForItem), 0u);

    // Another workout of the same type (same list) reloads.
    list->_updateActivityListWithLastWorkout(makeWorkout(kSRLActivityTypeRunning, false, 8000, kNoonYesterday + 3600));
    layout();
    EXPECT_EQ(traceCount(kSRLTraceActivityListCellForItem), 3u);
}

TEST_F(ListControllerTest, StoreDemoModeNeverShowsTheLastWorkout) {
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    SRLSmartGoalStore::setStoreDemoModeForTesting(true);
    show();
    EXPECT_FALSE(list->lastWorkout());
    EXPECT_EQ(rows(), 3);
    EXPECT_FALSE(std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0)));
}

TEST_F(ListControllerTest, FailedLastWorkoutQueryIsLoggedAndChangesNothing) {
    auto cached = makeWorkout(kSRLActivityTypeWalking, false, 3000);
    SRLSmartGoalStore(healthStore).setCachedLastWorkout(cached);
    kestros::health::HealthService::shared().failNext(
        kestros::health::HealthOperation::SampleQuery, kestros::Error("com.quillon.health", 100, "query refused"));
    list = SRLActivityListViewController::initWithHealthStore(healthStore, threeTypes());
    drain();
    EXPECT_TRUE(logs().contains("[WRKT] Fetching last workout failed with error"));
    // The cached workout stays; the list is settled when it first shows.
    ASSERT_TRUE(list->lastWorkout());
    EXPECT_EQ(list->lastWorkout()->uuid(), cached->uuid());
    EXPECT_FALSE(list->allActivityTypes());
}

TEST_F(ListControllerTest, ObserverRunsOnlyWhileTheListIsOnScreen) {
    show();
    EXPECT_TRUE(list->workoutObserver()->observerQuery());
    // A workout saved while the list shows takes the top row.
    saveWorkout(makeWorkout(kSRLActivityTypeCycling, false, 20000));
    drain();
    ASSERT_TRUE(list->lastWorkout());
    EXPECT_EQ(list->lastWorkout()->workoutActivityType(), kSRLActivityTypeCycling);
    window->setRootViewController(nullptr);
    EXPECT_FALSE(list->workoutObserver()->observerQuery());
}

TEST_F(ListControllerTest, RowSizesFollowTheDeviceAndTheLanguage) {
    struct Case {
        kestros::ui::DeviceVariant variant;
        bool extended;
        double width, row, spacing, top;
    };
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    for (const auto& c : {Case{kestros::ui::DeviceVariant::Regular, false, 154, 43, 4.5, 67},
                          Case{kestros::ui::DeviceVariant::Regular, true, 154, 43, 4.5, 79},
                          Case{kestros::ui::DeviceVariant::Compact, false, 134, 37.5, 4.0, 58},
                          Case{kestros::ui::DeviceVariant::Compact, true, 134, 37.5, 4.0, 69}}) {
        kestros::ui::Screen::main().setVariant(c.variant);
        kestros::fitness::setLanguageNeedsExtendedLineSpacingForTesting(c.extended);
        auto l = SRLActivityListViewController::initWithHealthStore(healthStore, threeTypes());
        drain();
        auto& cv = *l->collectionView();
        EXPECT_EQ(l->flowLayout()->itemSize(), (kestros::ui::Size{c.width, c.row}));
        EXPECT_EQ(l->flowLayout()->minimumLineSpacing(), c.spacing);
        EXPECT_EQ(l->sizeForItem(cv, *l->flowLayout(), {0, 0}), (kestros::ui::Size{c.width, c.top}));
        EXPECT_EQ(l->sizeForItem(cv, *l->flowLayout(), {0, 1}), (kestros::ui::Size{c.width, c.row}));
        // The gradient's top slice leaves the language's extra out.
        ASSERT_FALSE(l->gradientImages().empty());
        EXPECT_EQ(l->gradientImages()[0]->surface().height, int(c.extended ? c.top - (c.width > 140 ? 12 : 11) : c.top) * 2);
    }
}

TEST_F(ListControllerTest, FontCacheHoldsFiveKeysAndIsReusedUntilStale) {
    show();
    auto cached = kestros::prefs::UserDefaults::standard().objectForKey(kSRLActivityListFontCacheKey);
    ASSERT_TRUE(cached && cached->isDictionary());
    EXPECT_EQ(cached->size(), 5u);
    EXPECT_EQ(cached->getString("language"), "en");
    EXPECT_EQ(cached->getString("buildVersion"), kestros::health::operatingSystemBuild());
    EXPECT_EQ(cached->getDouble("screenWidth"), 156);
    EXPECT_EQ(float(*cached->getDouble("fontSize")), list->activityNameLabelFontSize());
    EXPECT_EQ(float(*cached->getDouble("kerning")), list->activityNameLabelKerning());
    EXPECT_EQ(list->screenWidthForLastFontCheck(), 156);

    // A valid entry is taken as it is (no new fitting); a stale or damaged one is fitted anew and
    // overwritten.
    auto entry = [&](std::string language, std::string build, double width, Value size, Value kerning = Value(0.25)) {
        std::vector<kestros::plist::Entry> e{{"language", Value(language)}, {"buildVersion", Value(build)},
                                    {"screenWidth", Value(width)}};
        if (!size.isNull()) e.push_back({"fontSize", size});
        if (!kerning.isNull()) e.push_back({"kerning", kerning});
        return Value::dictionary(e);
    };
    const std::string build = kestros::health::operatingSystemBuild();
    struct Case {
        const char* what;
        Value dict;
        bool reused;
    };
    const Case cases[] = {
        {"valid", entry("en", build, 156, Value(15.5)), true},
        {"other build", entry("en", build + "x", 156, Value(15.5)), false},
        {"other language", entry("de", build, 156, Value(15.5)), false},
        {"other width", entry("en", build, 136, Value(15.5)), false},
        {"no size", entry("en", build, 156, Value()), false},
        {"size not a number", entry("en", build, 156, Value(std::string("big"))), false},
        {"size out of range", entry("en", build, 156, Value(900.0)), false},
        {"kerning out of range", entry("en", build, 156, Value(15.5), Value(500.0)), false},
        {"kerning not a number", entry("en", build, 156, Value(15.5), Value(std::string("x"))), false},
        {"no kerning", entry("en", build, 156, Value(15.5), Value()), false},
        {"not a dictionary", Value(std::string("x")), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kestros::prefs::UserDefaults::standard().setObject(c.dict, kSRLActivityListFontCacheKey).ok());
        auto l = SRLActivityListViewController::initWithHealthStore(healthStore, threeTypes());
        drain();
        auto now = kestros::prefs::UserDefaults::standard().objectForKey(kSRLActivityListFontCacheKey);
        if (c.reused) {
            EXPECT_EQ(l->activityNameLabelFontSize(), 15.5f) << c.what;
            EXPECT_EQ(l->activityNameLabelKerning(), 0.25f) << c.what;
        } else {
            EXPECT_EQ(l->activityNameLabelFontSize(), list->activityNameLabelFontSize()) << c.what;
            ASSERT_TRUE(now && now->isDictionary()) << c.what;
            EXPECT_EQ(now->getString("buildVersion"), build) << c.what;
            EXPECT_EQ(now->getString("language"), "en") << c.what;
            EXPECT_EQ(now->getDouble("screenWidth"), 156) << c.what;
        }
    }
}

TEST_F(ListControllerTest, ReducedListHidesTheLastWorkoutAndItsTitleCancelsIt) {
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    show();
    auto item = list->statusBarItem();
    const auto before = item->committedState();
    EXPECT_EQ(before.title, "Workout");

    list->setReducedActivityTypes(std::vector{type(kSRLActivityTypeWalking, true), type(kSRLActivityTypeWalking)});
    layout();
    EXPECT_EQ(rows(), 2);
    EXPECT_FALSE(std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0)));
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeWalking, true)->localizedName());
    EXPECT_EQ(list->gradientImages().size(), 2u);
    EXPECT_EQ(list->gradientImages()[0]->surface().height, 86);
    EXPECT_EQ(item->committedState().title, "Cancel");
    EXPECT_TRUE(item->committedState().titleTappable);
    EXPECT_EQ(item->committedState().titleColor, kestros::ui::Color::whiteColor());
    EXPECT_EQ(item->committedState().titleFont, kestros::ui::preferredBodyFont());
    EXPECT_TRUE(item->commits().back());  // animated

    // Narrowing again keeps the title from before the first narrowing.
    list->setReducedActivityTypes(std::vector{type(kSRLActivityTypeWalking)});
    layout();
    // A last-workout update meanwhile waits for the full list (see below), as the reduced one
    // has no last-workout row.
    list->_updateActivityListWithLastWorkout(makeWorkout(kSRLActivityTypeCycling, false, 9000, kNoonYesterday + 60));
    EXPECT_EQ(list->lastWorkout()->workoutActivityType(), kSRLActivityTypeRunning);

    // A pick from the reduced list brings the voice request's goal.
    window->tap(centreOf(0));
    ASSERT_EQ(delegate->selections.size(), 1u);
    EXPECT_TRUE(delegate->selections[0].usePreconfiguredGoal);

    // The wearer taps the title: the list and the title come back.
    EXPECT_TRUE(item->titleTapped());
    layout();
    EXPECT_FALSE(list->reducedActivityTypes());
    EXPECT_FALSE(list->cachedStatusBarItem());
    EXPECT_EQ(item->committedState(), before);
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0)));
    // The update that came meanwhile shows now: the row is not left on the older workout.
    ASSERT_TRUE(list->lastWorkout());
    EXPECT_EQ(list->lastWorkout()->workoutActivityType(), kSRLActivityTypeCycling);
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeCycling)->localizedName());
    EXPECT_EQ(nameAt(2), type(kSRLActivityTypeRunning)->localizedName());
    // Not tappable any more: a tap posts nothing.
    EXPECT_FALSE(item->titleTapped());

    // The list showing again ends a reduction too.
    list->setReducedActivityTypes(std::vector{type(kSRLActivityTypeWalking)});
    list->viewWillAppear(false);
    EXPECT_FALSE(list->reducedActivityTypes());
    EXPECT_EQ(item->committedState(), before);
}

TEST_F(ListControllerTest, PickFromTheFullListUsesNoPreconfiguredGoal) {
    show();
    window->tap(centreOf(1));
    ASSERT_EQ(delegate->selections.size(), 1u);
    EXPECT_TRUE(delegate->selections[0].type->isEqual(type(kSRLActivityTypeRunning)));
    EXPECT_FALSE(delegate->selections[0].usePreconfiguredGoal);
    EXPECT_TRUE(list->selectedType()->isEqual(type(kSRLActivityTypeRunning)));
}

TEST_F(ListControllerTest, QuickTapTracesAndWaitsForTheHighlightFadeBeforeShrinking) {
    show(SRLSessionActivityType::supportedActivityTypes());
    kestros::metrics::recorder().clear();
    const auto picked = cell(0);
    const auto twoAway = cell(2);
    window->tap(centreOf(0));
    // The pick came before the fade's end: nothing shrinks yet, touches are off.
    EXPECT_TRUE(list->isAnimatingCellHighlight());
    EXPECT_FALSE(list->collectionView()->isUserInteractionEnabled());
    EXPECT_EQ(traceCodes(), (std::vector<uint32_t>{kSRLTraceActivityListHighlight, kSRLTraceActivityListUnhighlight,
                                                   kSRLTraceActivityListSelect}));
    EXPECT_EQ(picked->transform(), kestros::ui::AffineTransform::identity());
    advance(150ms);
    EXPECT_EQ(traceCodes().back(), kSRLTraceActivityListHighlightFadeEnded);
    EXPECT_FALSE(list->isAnimatingCellHighlight());
    // The picked row shrinks to 0.85 and stays; every other row shrinks to 0.9 and fades out,
    // a row two away 2 x 0.25 x 0.2 s later.
    EXPECT_EQ(picked->transform(), kestros::ui::AffineTransform::scale(0.85, 0.85));
    EXPECT_EQ(twoAway->transform(), kestros::ui::AffineTransform::scale(0.9, 0.9));
    EXPECT_EQ(twoAway->alpha(), 0);
    EXPECT_EQ(picked->alpha(), 1);
    const auto presentedScale = [](const kestros::ui::View& v) { return v.layer()->presentation().transform.at(1, 1); };
    advance(90ms);
    EXPECT_LT(presentedScale(*picked), 1);
    EXPECT_DOUBLE_EQ(presentedScale(*twoAway), 1);  // not started yet
    advance(20ms);
    EXPECT_LT(presentedScale(*twoAway), 1);
    // The delegate hears once, when the picked row has lit up again ((2 x 0.2) / 3 s).
    advance(1s);
    ASSERT_EQ(delegate->completions.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<kestros::ui::SnapshotView>(delegate->completions[0].snapshot));
    EXPECT_GT(delegate->completions[0].frame.width(), 0);
    // The unhighlight's restore is skipped while touches are off.
    EXPECT_EQ(twoAway->alpha(), 0);
    // Showing the list again turns touches back on.
    list->viewDidAppear(false);
    EXPECT_TRUE(list->collectionView()->isUserInteractionEnabled());
}

TEST_F(ListControllerTest, PickAfterTheFadeShrinksAtOnceAndDragSlowsIt) {
    show();
    kestros::ui::Settings::setAnimationDragCoefficient(2);
    const auto picked = cell(1);
    window->sendTouch(1, kestros::ui::TouchPhase::Began, centreOf(1));
    // The drag coefficient slows the highlight fade too.
    advance(200ms);
    EXPECT_TRUE(list->isAnimatingCellHighlight());
    advance(150ms);
    EXPECT_FALSE(list->isAnimatingCellHighlight());
    EXPECT_EQ(picked->alpha(), 0.2);
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, centreOf(1));
    EXPECT_EQ(picked->transform(), kestros::ui::AffineTransform::scale(0.85, 0.85));
    // (2 x 0.2 x 2) / 3 s until the picked row is lit again and the pick completes.
    advance(250ms);
    EXPECT_TRUE(delegate->completions.empty());
    advance(30ms);
    EXPECT_EQ(delegate->completions.size(), 1u);
}

TEST_F(ListControllerTest, DraggedAwayRowLightsUpAgainAfterATenthOfASecond) {
    show();
    const auto touched = cell(1);
    const auto start = centreOf(1);
    window->sendTouch(1, kestros::ui::TouchPhase::Began, start);
    advance(200ms);
    EXPECT_EQ(touched->alpha(), 0.2);
    // The finger moves off: unhighlighted, no pick.
    window->sendTouch(1, kestros::ui::TouchPhase::Moved, {start.x, start.y + 30});
    EXPECT_EQ(traceCodes().back(), kSRLTraceActivityListUnhighlight);
    advance(50ms);
    EXPECT_EQ(touched->alpha(), 0.2);
    advance(60ms);
    EXPECT_EQ(touched->alpha(), 1.0);
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, {start.x, start.y + 30});
    advance(1s);
    EXPECT_TRUE(delegate->selections.empty());
}

TEST_F(ListControllerTest, FirstUseAlertReplacesTheSelectionAnimation) {
    show();
    std::function<void()> okay, cancel;
    auto sheet = kestros::ui::ViewController::create();
    list->setAlertProvider([&](const SRLSessionActivityTypePtr&, std::function<void()> o, std::function<void()> c) {
        okay = std::move(o);
        cancel = std::move(c);
        return sheet;
    });
    const auto picked = cell(0);
    window->sendTouch(1, kestros::ui::TouchPhase::Began, centreOf(0));
    advance(200ms);
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, centreOf(0));
    EXPECT_TRUE(list->isShowingUserAlert());
    EXPECT_EQ(list->presentedViewController(), sheet);
    advance(1s);
    EXPECT_EQ(picked->transform(), kestros::ui::AffineTransform::identity());
    EXPECT_TRUE(delegate->completions.empty());
    // Dismissed: nothing more. Confirmed: the pick completes without a snapshot.
    cancel();
    EXPECT_FALSE(list->isShowingUserAlert());
    EXPECT_TRUE(delegate->completions.empty());
    okay();
    ASSERT_EQ(delegate->completions.size(), 1u);
    EXPECT_FALSE(delegate->completions[0].snapshot);
    EXPECT_EQ(delegate->completions[0].frame, Rect{});
}

TEST_F(ListControllerTest, AppOwnFirstWorkoutAlertComesForAFirstRun) {
    list = SRLActivityListViewController::initWithHealthStore(healthStore, threeTypes());
    window->setRootViewController(list);
    drain();
    layout();
    // No acceptance recorded yet: a first outdoor run asks first.
    window->tap(centreOf(1));
    EXPECT_TRUE(list->isShowingUserAlert());
    EXPECT_TRUE(list->presentedViewController());
    // The sheet's presentation runs to its end (a pending one would keep the sheet alive).
    advance(1s);
}

TEST_F(ListControllerTest, CascadeStartsBelowTheScreenAndEndsOnTheFlowLayout) {
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    show();
    auto cv = list->collectionView();
    const auto presentedY = [&](int row) { return cell(row)->layer()->presentation().frame().origin.y; };
    const double restingY = cell(2)->frame().origin.y;
    list->animateCascadingActivityList();
    // Every row starts from the cascade: the visible height (195) + 200 x row²; the switch back
    // to the flow layout is under way at once and keeps the offset.
    EXPECT_EQ(cv->collectionViewLayout(), list->flowLayout());
    EXPECT_NEAR(presentedY(0), 195, 1);
    EXPECT_NEAR(presentedY(2), 195 + 800, 1);
    advance(250ms);
    EXPECT_LT(presentedY(2), 195 + 800);
    EXPECT_GT(presentedY(2), restingY);
    advance(300ms);
    EXPECT_EQ(presentedY(2), restingY);
    EXPECT_EQ(cv->contentOffset(), (kestros::ui::Point{0, 0}));
}

// The last-workout answer can come while the cascade runs (the list comes back after a saved
// workout): the reloaded rows go on from where their own rows were, so that on screen every row
// stays above the next one, lands before it, and all are in place when the cascade ends. First a
// list without a last workout that gains the taller row, then (slowed down) one whose last
// workout changes.
TEST_F(ListControllerTest, ALastWorkoutArrivingMidCascadeKeepsTheRowsInOrder) {
    struct Case {
        double drag;
        uint64_t activityType;
    };
    for (const auto& [drag, activityType] : {Case{1, kSRLActivityTypeRunning}, Case{2, kSRLActivityTypeCycling}}) {
        SCOPED_TRACE("drag coefficient " + std::to_string(drag));
        show(SRLSessionActivityType::supportedActivityTypes());
        kestros::ui::Settings::setAnimationDragCoefficient(drag);
        const auto previous = list->lastWorkout();
        const auto presentedY = [&](int row) { return cell(row)->layer()->presentation().frame().origin.y; };
        list->animateCascadingActivityList();
        advance(std::chrono::milliseconds(int(200 * drag)));
        std::vector<double> before;
        for (int row = 0; row < 4; ++row) before.push_back(presentedY(row));
        saveWorkout(makeWorkout(activityType, false, 5000, kNoonYesterday + 7200 * drag));
        ASSERT_TRUE(list->lastWorkout());
        ASSERT_NE(list->lastWorkout(), previous);
        layout();
        const int n = int(list->collectionView()->indexPathsForVisibleItems().size());
        ASSERT_GE(n, 4);
        // No row jumps at the reload (a taller last-workout row only makes the rows below aim lower).
        for (int row = 0; row < 4; ++row) EXPECT_NEAR(presentedY(row), before[size_t(row)], 1) << "row " << row;
        std::vector<double> resting, landed(size_t(n), -1);
        for (int row = 0; row < n; ++row) resting.push_back(cell(row)->frame().origin.y);
        const int end = int(300 * drag);
        for (int ms = 1; ms <= end + 50; ++ms) {
            advance(1ms);
            for (int row = 0; row < n; ++row) {
                if (row + 1 < n) {
                    EXPECT_LT(presentedY(row), presentedY(row + 1)) << "row " << row << " at " << ms << " ms";
                }
                if (landed[size_t(row)] < 0 && std::abs(presentedY(row) - resting[size_t(row)]) < 0.5)
                    landed[size_t(row)] = ms;
            }
            if (HasFailure()) break;
        }
        for (int row = 0; row < n; ++row) {
            EXPECT_GE(landed[size_t(row)], 0) << "row " << row;
            EXPECT_LE(landed[size_t(row)], end + 1) << "row " << row;
            EXPECT_EQ(presentedY(row), resting[size_t(row)]) << "row " << row;
            if (row + 1 < n) {
                EXPECT_LT(landed[size_t(row)], landed[size_t(row + 1)]) << "row " << row;
            }
        }
        window->setRootViewController(nullptr);
        drain();
    }
}

// The wearer changes units in the fitness settings, as on the device: the unit manager stores
// the choice and posts its change; the last-workout row shows the key metric in the new unit.
TEST_F(ListControllerTest, AUnitChangeShowsTheKeyMetricInTheNewUnit) {
    auto& units = kestros::fitness::UnitManager::shared();
    units.setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning, kestros::fitness::DistanceUnit::Miles);
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    show();
    auto metric = [&] {
        auto detail = std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0));
        return detail ? detail->lastKeyMetricValueLabel()->attributedText()->string() : std::string();
    };
    EXPECT_EQ(metric(), "Last: 3.10 miles");
    kestros::metrics::recorder().clear();
    units.setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning, kestros::fitness::DistanceUnit::Kilometers);
    layout();
    EXPECT_EQ(metric(), "Last: 5.00 km");  // the long style is too wide for the row
    EXPECT_EQ(traceCount(kSRLTraceActivityListCellForItem), 3u);
}

TEST_F(ListControllerTest, FailedObserverLookupKeepsTheLastWorkoutRow) {
    auto run = makeWorkout(kSRLActivityTypeRunning, false, 5000);
    saveWorkout(run);
    show();
    ASSERT_TRUE(list->lastWorkout());
    kestros::health::HealthService::shared().failNext(
        kestros::health::HealthOperation::SampleQuery, kestros::Error("com.quillon.health", 100, "query refused"));
    // The save wakes the observer; its lookup fails.
    saveWorkout(makeWorkout(kSRLActivityTypeCycling, false, 20000, kNoonYesterday + 7200));
    drain();
    ASSERT_TRUE(list->lastWorkout());
    EXPECT_EQ(list->lastWorkout()->uuid(), run->uuid());
    EXPECT_EQ(rows(), 3);
}

TEST_F(ListControllerTest, ScreenShowsGradientRowsOnBlack) {
    saveWorkout(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    show(SRLSessionActivityType::supportedActivityTypes());
    window->layoutIfNeeded();
    const auto png = root() / "activity-list.png";
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*window, png).ok());
    auto shot = kestros::ui::renderView(*window);
    ASSERT_TRUE(shot.ok());
    const auto& surface = shot.value();
    auto rgb = [&](double x, double y) { return surface.at(int(x * 2), int(y * 2)) & 0x00ffffff; };
    // Row 0 (67 high) then rows of 43, 4.5 apart; the rows' left edge is at x 0 (154 of 156).
    EXPECT_NE(rgb(3, 5), 0u);             // inside the last-workout row, left of the text
    EXPECT_EQ(rgb(3, 67 + 2.2), 0u);      // the gap below it is the list's black
    EXPECT_NE(rgb(3, 67 + 4.5 + 3), 0u);  // the next row
    EXPECT_EQ(rgb(155.5, 30), 0u);        // right of the rows
    // The gradient is lighter or darker down the list, never the same colour.
    EXPECT_NE(rgb(3, 5), rgb(3, 67 + 4.5 + 40));
}

TEST_F(ListControllerTest, KeyMetricTooWideForEveryStyleShowsTheShortStyle) {
    auto run = makeWorkout(kSRLActivityTypeRunning, false, 5000);
    saveWorkout(run);
    show();
    // A row too narrow for any style.
    list->flowLayout()->setItemSize({30, 43});
    list->collectionView()->reloadData();
    layout();
    auto detail = std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->lastKeyMetricValueLabel()->attributedText()->string(),
              "Last: " + RZ_localizedKeyMetricStringWithUnitStyle(*run, kestros::fitness::kUnitStyleShort));
}

// The goal page's view shares the list's visible space: a row picked in a scrolled list starts
// its entrance where the wearer saw it, not where it lies in the scrolled content.
TEST_F(ListControllerTest, AScrolledListReportsThePickedRowWhereItShows) {
    show(SRLSessionActivityType::supportedActivityTypes());
    ASSERT_GT(rows(), 6);
    list->collectionView()->setContentOffset({0, 150});
    layout();
    window->tap(centreOf(5));
    advance(1s);
    ASSERT_EQ(delegate->completions.size(), 1u);
    EXPECT_TRUE(delegate->completions[0].snapshot);
    // Row 5 lies at 5 x (43 + 4.5); shrunk to 0.85 about its middle.
    EXPECT_NEAR(delegate->completions[0].frame.minY(), 5 * 47.5 + 43 * 0.075 - 150, 0.01);
    EXPECT_NEAR(delegate->completions[0].frame.height(), 43 * 0.85, 0.01);
}

TEST_F(ListControllerTest, ShowingTheListAgainUndoesTheSelectionAnimation) {
    show();
    window->tap(centreOf(1));
    advance(1s);
    ASSERT_EQ(delegate->completions.size(), 1u);
    EXPECT_EQ(cell(0)->alpha(), 0);
    // A reused cell comes back whole from the data source itself: asked for straight after a
    // reload, before a layout pass could apply its attributes again.
    auto cv = list->collectionView();
    cv->reloadData();
    for (int row = 0; row < 3; ++row) {
        auto reused = list->cellForItem(*cv, {0, row});
        ASSERT_TRUE(reused) << row;
        EXPECT_EQ(reused->alpha(), 1.0) << row;
        EXPECT_EQ(reused->transform(), kestros::ui::AffineTransform::identity()) << row;
    }
    list->viewWillAppear(false);
    list->viewDidAppear(false);
    layout();
    ASSERT_EQ(rows(), 3);
    for (int row = 0; row < rows(); ++row) {
        EXPECT_EQ(cell(row)->alpha(), 1.0) << row;
        EXPECT_EQ(cell(row)->transform(), kestros::ui::AffineTransform::identity()) << row;
    }
}

TEST_F(ListControllerTest, TheCrownScrollsTheListOnlyWhileItShows) {
    show(SRLSessionActivityType::supportedActivityTypes());
    auto cv = list->collectionView();
    EXPECT_FALSE(cv->showsVerticalScrollIndicator());
    EXPECT_TRUE(cv->isFirstResponder());
    for (int i = 0; i < 5; ++i) {
        window->sendCrownRotation(0.05);
        advance(16ms);
    }
    advance(1s);
    EXPECT_GT(cv->contentOffset().y, 0);
    EXPECT_EQ(cv->contentOffset().x, 0);
    list->viewWillDisappear(false);
    EXPECT_FALSE(cv->isFirstResponder());
}

TEST_F(ListControllerTest, ANarrowerViewRefitsTheNamesAndTheRowsCarryTheFit) {
    show(SRLSessionActivityType::supportedActivityTypes());
    const float wide = list->activityNameLabelFontSize();
    list->view()->setFrame({0, 0, 120, 195});
    layout();
    EXPECT_EQ(list->screenWidthForLastFontCheck(), 120);
    EXPECT_LT(list->activityNameLabelFontSize(), 19);
    EXPECT_LE(list->activityNameLabelFontSize(), wide);
    const auto font = SRLActivityListCollectionViewCell::activityNameLabelFont().withSize(list->activityNameLabelFontSize());
    for (const auto& t : list->defaultActivityTypes())
        EXPECT_LE(kestros::ui::text::advance(t->localizedName(), font), 120 - 21.5) << t->localizedName();
    const auto& runs = cell(0)->activityNameLabel()->attributedText()->runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(float(runs[0].attributes.font->size), list->activityNameLabelFontSize());
    EXPECT_EQ(float(runs[0].attributes.kern.value_or(-1)), list->activityNameLabelKerning());
}

TEST_F(ListControllerTest, AGoneListObservesNothing) {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    const size_t before = center.observerCount();
    show();
    list->setReducedActivityTypes(std::vector{type(kSRLActivityTypeWalking)});
    EXPECT_GT(center.observerCount(), before);
    window->setRootViewController(nullptr);
    list.reset();
    drain();
    EXPECT_EQ(center.observerCount(), before);
}

// Another app's workout of a type the list does not offer is no last workout of this one.
TEST_F(ListControllerTest, ALastWorkoutOfATypeTheListDoesNotOfferIsDropped) {
    saveWorkout(makeWorkout(9999, false, 5000));
    show();
    EXPECT_FALSE(list->lastWorkout());
    ASSERT_EQ(rows(), 3);
    EXPECT_FALSE(std::dynamic_pointer_cast<SRLActivityLastWorkoutCollectionViewCell>(cell(0)));
    EXPECT_EQ(nameAt(0), type(kSRLActivityTypeWalking)->localizedName());
    EXPECT_EQ(nameAt(1), type(kSRLActivityTypeRunning)->localizedName());
    EXPECT_EQ(nameAt(2), type(kSRLActivityTypeCycling)->localizedName());
    EXPECT_TRUE(logs().contains("which the list does not offer"));
}

}  // namespace
}  // namespace stridelo::listtest
