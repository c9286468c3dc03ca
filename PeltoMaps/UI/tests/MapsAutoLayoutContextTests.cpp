/*
 * Checks how a layout context gathers constraints and puts them on a view. A context keeps fixed
 * constraints apart from mutable ones: visual formats and the maker methods fill the fixed list,
 * addMutableConstraint the other. addConstraintsToView installs both, and a begin/end pair later
 * swaps the mutable part while the fixed part stays on the view. Lists are compared whole, so the
 * order of constraints is checked along with their presence. The last test runs a layout pass and
 * compares the resulting frames.
 */
#include <gtest/gtest.h>

#include "PeltoMaps/Guidance/LayoutMetricsDictionary.h"
#include "PeltoMaps/UI/MapsAutoLayoutContext.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using kestros::ui::installedConstraints;
using kestros::ui::LayoutConstraint;
using kestros::ui::View;
using A = LayoutAttribute;
using R = LayoutRelation;

// Gives each test fresh views: a container 156 wide and 100 high with two subviews. The tests that
// install constraints put them on the container, and the width of 156 is what the frame numbers in
// the last test are worked out from.
class MapsAutoLayoutContextTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        container = View::create({0, 0, 156, 100});
        title = View::create();
        detail = View::create();
        container->addSubview(title);
        container->addSubview(detail);
    }
    kestros::ui::ViewPtr container, title, detail;
};

TEST(LayoutMetricsDictionaryTest, NamesAreTrimmedAndValuesKeptAsFloats) {
    // Names and values are paired by position after the split at commas, so the spaces around REQ,
    // LOW and HI must not end up in the keys.
    auto metrics = DictionaryOfLayoutMetricsFromDeclarationAndValues(" REQ , LOW,HI ", {999, 250, 750});
    EXPECT_EQ(metrics, (kestros::ui::LayoutMetrics{{"REQ", 999}, {"LOW", 250}, {"HI", 750}}));
    // 0.1 has no exact binary form, and its nearest float differs from its nearest double. The
    // expected value therefore goes through float as well; a comparison with plain 0.1 would fail.
    auto rounded = DictionaryOfLayoutMetricsFromDeclarationAndValues("pad", {0.1});
    EXPECT_EQ(rounded.at("pad"), static_cast<double>(0.1f));
    // A name without a value is left out.
    EXPECT_EQ(DictionaryOfLayoutMetricsFromDeclarationAndValues("a,b", {1}).size(), 1u);
}

// The formats use REQ, HI and LOW though the test adds margin as its one metric, so the context
// has to bring these three names itself.
TEST_F(MapsAutoLayoutContextTest, PriorityMetricsNameTheirPrioritiesInFormats) {
    struct Case {
        const char* format;
        float priority;
    } cases[] = {{"H:|-(margin@REQ)-[title]", 999}, {"H:|-(margin@HI)-[title]", 750}, {"H:|-(margin@LOW)-[title]", 250}};
    for (const auto& c : cases) {
        // A new context for each format keeps the comparison with constraints() exact; a shared
        // one would still hold the constraints of the earlier cases.
        MapsAutoLayoutContext context;
        context.addViewsFromDictionary({{"title", title}});
        context.addMetricsFromDictionary({{"margin", 8}});
        auto made = context.addVisualFormat(c.format);
        // Stops the test here when the count is wrong, because made[0] below needs an element.
        ASSERT_EQ(made.size(), 1u) << c.format;
        EXPECT_EQ(made[0]->priority(), c.priority) << c.format;
        EXPECT_EQ(made[0]->constant(), 8);
        EXPECT_EQ(context.constraints(), made);
    }
}

TEST_F(MapsAutoLayoutContextTest, ARejectedFormatIsLoggedAndAddsNothing) {
    MapsAutoLayoutContext context;
    context.addViewsFromDictionary({{"title", title}});
    // No metric is called nowhere, so the format cannot be resolved. The caller gets an empty
    // list, and the context must not keep a partial result.
    EXPECT_TRUE(context.addVisualFormat("H:|-(nowhere)-[title]").empty());
    EXPECT_TRUE(context.constraints().empty());
    EXPECT_TRUE(logs().contains("layout format dropped"));
}

TEST_F(MapsAutoLayoutContextTest, MakersBuildTheirConstraintsAndKeepThem) {
    // The scaling context is needed for the last row: verticallyScaleView ties the view to the
    // bottom of the container given here. With a factor of 0.4 and a height of 100, title's centre
    // would lie at 40.
    VerticallyScalingLayoutContext context(container);
    struct Case {
        LayoutConstraintPtr made;
        kestros::ui::ViewPtr first;
        A firstAttribute;
        R relation;
        kestros::ui::ViewPtr second;
        A secondAttribute;
        // A constraint without a second item is expected to have multiplier 0 and NotAnAttribute,
        // which leaves the constant alone: a height of at least 37.5 in the third row. Makers that
        // take no factor or constant give 1 and 0.
        double multiplier, constant;
    } cases[] = {
        {context.addConstraintWithItem(title, A::Top, R::GreaterThanOrEqual, detail, A::Bottom, 2, 3), title, A::Top,
         R::GreaterThanOrEqual, detail, A::Bottom, 2, 3},
        {context.addConstraintWithItem(title, A::Left, R::Equal, detail, A::Right), title, A::Left, R::Equal, detail,
         A::Right, 1, 0},
        {context.addConstantConstraintWithItem(title, A::Height, R::GreaterThanOrEqual, 37.5), title, A::Height,
         R::GreaterThanOrEqual, nullptr, A::NotAnAttribute, 0, 37.5},
        {context.constrainViewEqualToView(title, A::CenterX, detail), title, A::CenterX, R::Equal, detail, A::CenterX,
         1, 0},
        {context.constrainViewLessThanView(title, A::Width, detail), title, A::Width, R::LessThanOrEqual, detail,
         A::Width, 1, 0},
        {context.heightOfViewIsProportionalToHeightOfView(title, container, 0.25), title, A::Height, R::Equal,
         container, A::Height, 0.25, 0},
        {context.widthOfViewIsProportionalToWidthOfView(title, container, 0.5), title, A::Width, R::Equal, container,
         A::Width, 0.5, 0},
        {context.attributeIsEqualToAttributeOfView(A::Width, A::Height, detail), detail, A::Width, R::Equal, detail,
         A::Height, 1, 0},
        {context.verticallyScaleView(title, A::CenterY, 0.4), title, A::CenterY, R::Equal, container, A::Bottom, 0.4,
         0},
    };
    // Collects the constraints in table order. Braced initializers are evaluated from first to
    // last, so this is also the order in which the makers ran and in which the context must have
    // kept them.
    std::vector<LayoutConstraintPtr> all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made->description());
        EXPECT_EQ(c.made->firstItem(), c.first);
        EXPECT_EQ(c.made->firstAttribute(), c.firstAttribute);
        EXPECT_EQ(c.made->relation(), c.relation);
        EXPECT_EQ(c.made->secondItem(), c.second);
        EXPECT_EQ(c.made->secondAttribute(), c.secondAttribute);
        EXPECT_DOUBLE_EQ(c.made->multiplier(), c.multiplier);
        EXPECT_DOUBLE_EQ(c.made->constant(), c.constant);
        all.push_back(c.made);
    }
    EXPECT_EQ(context.constraints(), all);
    EXPECT_TRUE(context.mutableConstraints().empty());
}

TEST_F(MapsAutoLayoutContextTest, ListsMoveBetweenFixedAndMutable) {
    MapsAutoLayoutContext context;
    auto c1 = LayoutConstraint::create(title, A::Top, R::Equal, container, A::Top, 1, 0);
    auto c2 = LayoutConstraint::create(title, A::Left, R::Equal, container, A::Left, 1, 0);
    auto c3 = LayoutConstraint::create(detail, A::Left, R::Equal, container, A::Left, 1, 0);
    context.addConstraints({c1, c2});
    context.addMutableConstraint(c3);
    // Moves c1 out of the fixed list and to the end of the mutable one, behind c3, which was there
    // first.
    context.designateConstraintsMutable({c1});
    EXPECT_EQ(context.constraints(), ConstraintList{c2});
    EXPECT_EQ(context.mutableConstraints(), (ConstraintList{c3, c1}));
    // One call reaches both lists: c2 is taken from the fixed list and c3 from the mutable one.
    context.removeConstraints({c2, c3});
    EXPECT_TRUE(context.constraints().empty());
    EXPECT_EQ(context.mutableConstraints(), ConstraintList{c1});
}

TEST_F(MapsAutoLayoutContextTest, InstallingWithAPreviousContextReplacesItsConstraints) {
    MapsAutoLayoutContext first;
    auto fixed = first.addConstantConstraintWithItem(title, A::Height, R::Equal, 20);
    auto variable = LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 50);
    first.addMutableConstraint(variable);
    // With no previous context nothing is taken off first. The fixed constraints go on before the
    // mutable ones.
    first.addConstraintsToView(container, nullptr);
    EXPECT_EQ(installedConstraints(container), (ConstraintList{fixed, variable}));

    // The same context as its own previous one takes its constraints off and puts them back.
    first.addConstraintsToView(container, &first);
    EXPECT_EQ(installedConstraints(container), (ConstraintList{fixed, variable}));

    MapsAutoLayoutContext second;
    auto other = second.addConstantConstraintWithItem(detail, A::Height, R::Equal, 30);
    // The constraints to take off come from the previous context's own lists, so both its fixed
    // and its mutable one leave the container before the new one counts.
    second.addConstraintsToView(container, &first);
    EXPECT_EQ(installedConstraints(container), ConstraintList{other});

    second.removeConstraintsFromView(container);
    EXPECT_TRUE(installedConstraints(container).empty());
}

TEST_F(MapsAutoLayoutContextTest, AnUpdateExchangesOnlyTheMutableConstraints) {
    MapsAutoLayoutContext context;
    auto fixed = context.addConstantConstraintWithItem(title, A::Height, R::Equal, 20);
    auto before = LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 50);
    context.addMutableConstraint(before);
    context.addConstraintsToView(container, nullptr);

    // Sets the mutable list aside as the old one and leaves an empty list to fill. The container
    // is not laid out anew by this; the end call needs the old list to know what to take off.
    context.beginUpdateConstraints();
    EXPECT_EQ(context.oldMutableConstraints(), ConstraintList{before});
    EXPECT_TRUE(context.mutableConstraints().empty());
    auto after = LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 80);
    context.addMutableConstraint(after);
    // Takes the old width of 50 off and puts the width of 80 on. The fixed height stays installed,
    // so it still comes first.
    context.endUpdateConstraintsOnView(container);
    EXPECT_EQ(installedConstraints(container), (ConstraintList{fixed, after}));
}

TEST_F(MapsAutoLayoutContextTest, AnUpdateEndWithoutABeginRemovesNothingAndAddsTheMutableList) {
    MapsAutoLayoutContext context;
    auto variable = LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 50);
    auto foreign = LayoutConstraint::create(detail, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 10);
    kestros::ui::addConstraint(container, foreign);
    context.addMutableConstraint(variable);
    // Without a begin the old list is empty, so there is nothing to take off. The foreign
    // constraint, which the context does not know, stays in place.
    context.endUpdateConstraintsOnView(container);
    EXPECT_EQ(installedConstraints(container), (ConstraintList{foreign, variable}));
}

TEST_F(MapsAutoLayoutContextTest, ACopyIsAPlainContextSharingTheConstraints) {
    VerticallyScalingLayoutContext context(container);
    context.addViewsFromDictionary({{"title", title}});
    context.addMetricsFromDictionary({{"margin", 4}});
    auto scaled = context.verticallyScaleView(title, A::Top, 0.3);
    auto variable = LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 50);
    context.addMutableConstraint(variable);
    // Puts the variable constraint in the old list before the copy is made, so that the copy is
    // also checked in the middle of an update.
    context.beginUpdateConstraints();

    auto copy = context.copy();
    // The copy loses the scaling type, so verticallyScaleView cannot be called on it; the
    // constraint that was already made by it is carried over.
    EXPECT_EQ(dynamic_cast<VerticallyScalingLayoutContext*>(copy.get()), nullptr);
    EXPECT_EQ(copy->constraints(), ConstraintList{scaled});
    EXPECT_EQ(copy->oldMutableConstraints(), ConstraintList{variable});
    EXPECT_EQ(copy->views().at("title"), title);
    EXPECT_EQ(copy->metrics().at("margin"), 4);
    EXPECT_EQ(copy->metrics().at("REQ"), 999);

    // The lists are the copy's own.
    copy->addConstantConstraintWithItem(title, A::Height, R::Equal, 1);
    copy->addMetricsFromDictionary({{"margin", 9}});
    EXPECT_EQ(context.constraints().size(), 1u);
    EXPECT_EQ(context.metrics().at("margin"), 4);
}

TEST_F(MapsAutoLayoutContextTest, AnInstalledContextPlacesItsViewsAtTheLayoutPass) {
    // A list row: title and detail side by side within margins, the row at least 37.5 high.
    MapsAutoLayoutContext context;
    MapsAutoLayoutContext::setTranslatesAutoResizingMaskIntoConstraints({title, detail}, false);
    context.addViewsFromDictionary({{"title", title}, {"detail", detail}});
    context.addMetricsFromDictionary({{"margin", 6}});
    context.addVisualFormat("H:|-(margin@REQ)-[title(==detail)]-(margin)-[detail]-(margin@REQ)-|");
    context.addVisualFormat("V:|[title]|");
    context.addConstantConstraintWithItem(detail, A::Height, R::GreaterThanOrEqual, 37.5);
    // Both sides are detail's own top, so this fixes no position. The next constraint is the one
    // that ties detail to the container.
    context.attributeIsEqualToAttributeOfView(A::Top, A::Top, detail);
    context.addConstraintWithItem(detail, A::Top, R::Equal, container, A::Top);
    context.addConstraintsToView(container, nullptr);
    container->layoutIfNeeded();
    // 156 less three margins of 6, shared equally.
    EXPECT_EQ(title->frame(), kestros::ui::Rect(6, 0, 69, 100));
    EXPECT_EQ(detail->frame().origin, (kestros::ui::Point{81, 0}));
    EXPECT_EQ(detail->frame().size.width, 69);
    // Detail has a lower bound for its height and no tie to the container's bottom, so the test
    // checks the bound and no exact height.
    EXPECT_GE(detail->frame().size.height, 37.5);
}

}  // namespace
}  // namespace peltomaps
