// Info options: the view made on first use with the option's colours and descriptions and fed by
// its binding, descriptions passed on only when they change, shared bindings, and the elapsed
// time, clock and heart-rate options with their own views.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Stridelo/InSession/SRLSessionHeartLabelRateDataBinding.h"
#include "Stridelo/InSession/SRLSessionInfoOption.h"
#include "Stridelo/InSession/SRLSessionLiveElapsedTimeBinding.h"
#include "Stridelo/InSession/SRLSessionStaticTextBinding.h"
#include "Stridelo/Setup/tests/TypesTestSupport.h"

namespace stridelo {
namespace {

using Colors = kestros::fitness::MetricColors;

// Fixture for the option tests. It adds only two helpers, so each test builds its own binding and
// option and nothing is shared between tests except what the base class sets up.
class TypesInfoOptionTest : public testing::TypesTest {
protected:
    // Compares raw addresses, because the binding's target list and the caller hold pointers that
    // need not have the same static type. Sharing the same address is what proves the option
    // registered this very view and not an equal one.
    static bool isTarget(const SRLSessionLabelDataBindingPtr& binding, const std::shared_ptr<SRLSessionInfoLabelView>& view) {
        const auto& targets = binding->targetViews();
        return std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.get() == view.get(); });
    }

    // A static text binding stands in for live data: its value changes only when a test calls
    // setText, so every text seen on a view can be traced to one call.
    std::shared_ptr<SRLSessionStaticTextBinding> textBinding(const std::string& text) {
        auto b = SRLSessionStaticTextBinding::create();
        b->setText(text);
        return b;
    }
};

TEST_F(TypesInfoOptionTest, ViewIsMadeOnceDescribedAndFedByTheBinding) {
    auto binding = textBinding("5.00");
    SRLSessionInfoOption option(binding, SRLSessionMetricTypeDistance, Colors::distanceColors(),
                                SRLSessionInfoOptionTypePage);
    EXPECT_EQ(option.infoOptionType(), SRLSessionInfoOptionTypePage);
    EXPECT_EQ(option.metricType(), SRLSessionMetricTypeDistance);
    // Set before the view exists: they reach it when it is made.
    option.setLongDescription("DISTANCE");
    option.setShortDescription("KM");
    // Making the option and describing it must not create the view, so the binding has no target
    // to feed yet.
    EXPECT_TRUE(binding->targetViews().empty());

    auto view = option.primaryView();
    ASSERT_TRUE(view);
    // The second call must hand back the same object. A fresh view each time would leave the
    // earlier one on screen without its owner.
    EXPECT_EQ(option.primaryView(), view);
    EXPECT_EQ(view->frame(), kestros::ui::Rect());
    EXPECT_EQ(view->colors(), Colors::distanceColors());
    EXPECT_EQ(view->longDescription(), "DISTANCE");
    EXPECT_EQ(view->shortDescription(), "KM");
    EXPECT_TRUE(isTarget(binding, view));
    // The text was set before the view existed, so this shows that joining the binding fills the
    // view at once, while the setText below shows that later values are pushed.
    EXPECT_EQ(view->text(), "5.00");
    binding->setText("5.01");
    EXPECT_EQ(view->text(), "5.01");
}

// Runs one option through a sequence of descriptions. The steps depend on each other, since each
// is judged against the texts the step before it left in the option, so their order matters.
TEST_F(TypesInfoOptionTest, OnlyAChangedDescriptionReachesTheView) {
    SRLSessionInfoOption option(textBinding("1"), SRLSessionMetricTypeActiveEnergy, Colors::energyColors(),
                                SRLSessionInfoOptionTypePage);
    auto view = option.primaryView();
    struct Step {
        const char* what;
        std::optional<std::string> longText, shortText;
        // What the view shows afterwards; the view is given "old" before each step, so "old"
        // means the option passed nothing on.
        std::string expectedLong, expectedShort;
    };
    // In the third step the long text goes from ACTIVE to ACTIVE CALORIES and is passed on, while
    // KCAL equals the stored KCAL and the view keeps "old". In the last step the long text is
    // empty twice running and still clears the view, so two absent texts are not treated as equal.
    const Step steps[] = {
        {"first texts", "ACTIVE", "KCAL", "ACTIVE", "KCAL"},
        {"the same again", "ACTIVE", "KCAL", "old", "old"},
        {"a new long text", "ACTIVE CALORIES", "KCAL", "ACTIVE CALORIES", "old"},
        {"none counts as a change", std::nullopt, std::nullopt, "", ""},
        {"none again still counts", std::nullopt, "KCAL", "", "KCAL"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Writes to the view behind the option's back, so the option's own stored text stays as it
        // was and a skipped update becomes visible.
        view->setLongDescription("old");
        view->setShortDescription("old");
        option.setLongDescription(s.longText);
        option.setShortDescription(s.shortText);
        EXPECT_EQ(view->longDescription(), s.expectedLong);
        EXPECT_EQ(view->shortDescription(), s.expectedShort);
        // The option must remember the text it was given even when it passed nothing to the view,
        // absent texts included.
        EXPECT_EQ(option.longDescription(), s.longText);
        EXPECT_EQ(option.shortDescription(), s.shortText);
    }
}

// Two options on one binding each make their own view, and a single setText has to reach both.
TEST_F(TypesInfoOptionTest, APageAndAnAlternativeMetricShareOneBinding) {
    auto binding = textBinding("7:30");
    SRLSessionInfoOption page(binding, SRLSessionMetricTypeCurrentPace, Colors::paceColors(), SRLSessionInfoOptionTypePage);
    SRLSessionInfoOption alternative(binding, SRLSessionMetricTypeCurrentPace, Colors::paceColors(),
                                     SRLSessionInfoOptionTypeAlternativeMetric);
    auto a = page.primaryView();
    auto b = alternative.primaryView();
    EXPECT_NE(a, b);
    EXPECT_EQ(binding->targetViews().size(), 2u);
    binding->setText("7:29");
    EXPECT_EQ(a->text(), "7:29");
    EXPECT_EQ(b->text(), "7:29");
}

// A view handed in from outside must get the same treatment as one the option makes: stored
// description, current text and a place among the binding's targets.
TEST_F(TypesInfoOptionTest, ASetViewIsConfiguredToo) {
    auto binding = textBinding("42");
    SRLSessionInfoOption option(binding, SRLSessionMetricTypeTotalEnergy, Colors::energyColors(),
                                SRLSessionInfoOptionTypeProSetting);
    option.setShortDescription("TOTAL");
    auto view = SRLSessionInfoLabelView::create({0, 0, 50, 20}, Colors::energyColors());
    option.setPrimaryView(view);
    EXPECT_EQ(option.primaryView(), view);
    EXPECT_EQ(view->shortDescription(), "TOTAL");
    EXPECT_EQ(view->text(), "42");
    EXPECT_TRUE(isTarget(binding, view));
}

// The typed getter comes first here, so it must create the view itself, and primaryView must then
// return that same object.
TEST_F(TypesInfoOptionTest, ElapsedTimeOptionMakesAnElapsedTimeView) {
    auto binding = SRLSessionLiveElapsedTimeBinding::create();
    SRLSessionElapsedTimeInfoOption option(binding, SRLSessionMetricTypeElapsedTime, Colors::elapsedTimeColors(),
                                           SRLSessionInfoOptionTypePage);
    option.setLongDescription("ELAPSED TIME");
    auto view = option.elapsedTimeInfoView();
    ASSERT_TRUE(view);
    EXPECT_EQ(option.primaryView(), view);
    EXPECT_EQ(view->longDescription(), "ELAPSED TIME");
    EXPECT_EQ(view->colors(), Colors::elapsedTimeColors());
    EXPECT_TRUE(isTarget(binding, view));
    // The repeated ELAPSED TIME leaves "old" in place and the new TIME replaces it, so the rule of
    // passing on only changes holds for this kind of option too.
    view->setLongDescription("old");
    option.setLongDescription("ELAPSED TIME");
    EXPECT_EQ(view->longDescription(), "old");
    option.setLongDescription("TIME");
    EXPECT_EQ(view->longDescription(), "TIME");
}

// A null binding is a valid setup for a clock: the view is still made and described, with no data
// source behind it.
TEST_F(TypesInfoOptionTest, ClockOptionHasNoBindingButItsDescriptions) {
    SRLSessionClockInfoOption option(nullptr, SRLSessionMetricTypeClock, Colors::clockColors(),
                                     SRLSessionInfoOptionTypeAlternativeMetric);
    option.setShortDescription("PM");
    // Unlike the elapsed-time getter, clockInfoView only reports a view that exists. It is null
    // until primaryView makes one.
    EXPECT_EQ(option.clockInfoView(), nullptr);
    auto view = option.primaryView();
    ASSERT_TRUE(view);
    EXPECT_EQ(option.clockInfoView(), view);
    EXPECT_EQ(view->shortDescription(), "PM");
    EXPECT_EQ(option.labelDataBinding(), nullptr);
}

TEST_F(TypesInfoOptionTest, HeartRateBeforeTheViewIsDroppedAndTheNextValueShows) {
    auto binding = SRLSessionHeartLabelRateDataBinding::create();
    SRLSessionHeartRateInfoOption option(binding, SRLSessionMetricTypeHeartRate, Colors::heartRateColors(),
                                         SRLSessionInfoOptionTypePage);
    // With no view yet, both the rate and the suspension are dropped and not stored: the binding
    // stays at 0 and the view made below starts unsuspended. The description is kept.
    option.updateWithHeartRate(97);
    option.setUpdatesSuspended(true);
    option.setLongDescription("HEART RATE");
    EXPECT_EQ(option.heartRateInfoView(), nullptr);
    EXPECT_EQ(binding->currentValue(), 0);

    auto view = option.primaryView();
    ASSERT_TRUE(option.heartRateInfoView());
    EXPECT_EQ(option.heartRateInfoView(), view);
    EXPECT_EQ(option.primaryView(), view);
    EXPECT_TRUE(isTarget(binding, view));
    EXPECT_EQ(view->longDescription(), "HEART RATE");
    EXPECT_FALSE(option.heartRateInfoView()->updatesSuspended());

    option.updateWithHeartRate(121);
    EXPECT_EQ(binding->currentValue(), 121);
    EXPECT_EQ(view->text(), "121");
    option.setUpdatesSuspended(true);
    EXPECT_TRUE(option.heartRateInfoView()->updatesSuspended());
    // While updates are suspended the new rate does not even reach the binding, which stays at 121
    // instead of taking 130.
    option.updateWithHeartRate(130);
    EXPECT_EQ(binding->currentValue(), 121);
    // Let the view's switch from its measuring text to the number end.
    advance(std::chrono::seconds(2));
}

}  // namespace
}  // namespace stridelo
