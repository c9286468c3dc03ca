/*
 * Checks constraints from their text form to the frames they produce. Format strings, with named
 * views and metrics, are parsed into constraints; these are installed on a container, and
 * layoutIfNeeded() solves them and writes the frames of its subviews. The first fixture looks at
 * the constraints themselves: their order, their errors, and how views hold and release them. The
 * second one solves them, including for labels, whose text gives them a size and baselines. A view
 * takes part in solving only once its autoresizing mask translation is off, so the solver tests
 * switch that off for the views they expect to move.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/View.h"

namespace kestros::ui {
namespace {

using A = LayoutAttribute;
using R = LayoutRelation;

// Two sibling views in a container, plus one view without a superview for formats that need one
// and must fail.
class LayoutConstraintTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        container = View::create({0, 0, 100, 100});
        a = View::create();
        b = View::create();
        container->addSubview(a);
        container->addSubview(b);
        views = {{"a", a}, {"b", b}, {"lonely", lonely}};
    }
    // A format that does not parse is recorded as a test failure and gives an empty list, so
    // callers check the size before they index into it.
    std::vector<LayoutConstraintPtr> parse(const std::string& format, uint32_t options = 0) {
        auto r = constraintsWithVisualFormat(format, options, metrics, views);
        EXPECT_TRUE(r.ok()) << format << ": " << (r.ok() ? "" : r.error().localizedDescription());
        return r.ok() ? *r : std::vector<LayoutConstraintPtr>{};
    }

    // The initialiser belongs to the last name alone; the other three stay null until SetUp fills
    // them.
    ViewPtr container, a, b, lonely = View::create();
    LayoutViews views;
    // Metrics can stand for a constant, as margin and tall do, or for a priority after the @, as
    // REQ, HI and LOW do.
    LayoutMetrics metrics{{"margin", 8}, {"REQ", 999}, {"HI", 750}, {"LOW", 250}, {"tall", 37.5}};
};

// The expected shape of one made constraint.
struct Expect {
    std::string first;
    A firstAttribute;
    R relation;
    std::string second;  // "" for none
    A secondAttribute;
    double constant;
    // A format that names no priority gives 1000, a required constraint.
    float priority;
};

TEST_F(LayoutConstraintTest, VisualFormatsMakeTheirConstraintsInOrder) {
    // Turns an item back into its name in the format, with "|" for the container. A view that is
    // none of the three becomes "?", which matches no expected name.
    auto name = [&](const ViewPtr& v) -> std::string {
        if (!v) return "";
        if (v == a) return "a";
        if (v == b) return "b";
        if (v == container) return "|";
        return "?";
    };
    // Constraints come in reading order, a view's size after the space before it. A bare "-" means
    // 20 next to the container and 8 between siblings; no dash means 0. At the far edge the
    // container is the first item: "|" trailing equals a's trailing plus 8, which keeps the
    // constant positive. A list of conditions makes one constraint for each.
    struct Case {
        std::string format;
        std::vector<Expect> expected;
    } cases[] = {
        {"H:|-(margin@REQ)-[a]-(margin@REQ)-|",
         {{"a", A::Leading, R::Equal, "|", A::Leading, 8, 999},
          {"|", A::Trailing, R::Equal, "a", A::Trailing, 8, 999}}},
        {"|-[a]-[b]-|",
         {{"a", A::Leading, R::Equal, "|", A::Leading, 20, 1000},
          {"b", A::Leading, R::Equal, "a", A::Trailing, 8, 1000},
          {"|", A::Trailing, R::Equal, "b", A::Trailing, 20, 1000}}},
        {"V:|[a(>=tall@HI)][b(==a)]|",
         {{"a", A::Top, R::Equal, "|", A::Top, 0, 1000},
          {"a", A::Height, R::GreaterThanOrEqual, "", A::NotAnAttribute, 37.5, 750},
          {"b", A::Top, R::Equal, "a", A::Bottom, 0, 1000},
          {"b", A::Height, R::Equal, "a", A::Height, 0, 1000},
          {"|", A::Bottom, R::Equal, "b", A::Bottom, 0, 1000}}},
        {"[a]-(>=4,<=12@LOW)-[b]",
         {{"b", A::Leading, R::GreaterThanOrEqual, "a", A::Trailing, 4, 1000},
          {"b", A::Leading, R::LessThanOrEqual, "a", A::Trailing, 12, 250}}},
        {"H: [a(50)] -10- [b]",
         {{"a", A::Width, R::Equal, "", A::NotAnAttribute, 50, 1000},
          {"b", A::Leading, R::Equal, "a", A::Trailing, 10, 1000}}},
    };
    for (const auto& c : cases) {
        auto made = parse(c.format);
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(made.size(), c.expected.size()) << c.format;
        for (size_t i = 0; i < made.size(); ++i) {
            const auto& m = *made[i];
            const auto& e = c.expected[i];
            SCOPED_TRACE(c.format + " #" + std::to_string(i) + ": " + m.description());
            EXPECT_EQ(name(m.firstItem()), e.first);
            EXPECT_EQ(m.firstAttribute(), e.firstAttribute);
            EXPECT_EQ(m.relation(), e.relation);
            EXPECT_EQ(name(m.secondItem()), e.second);
            EXPECT_EQ(m.secondAttribute(), e.secondAttribute);
            // A constraint without a second item, such as a fixed width, has multiplier 0; the
            // others here have 1.
            EXPECT_EQ(m.multiplier(), e.second.empty() ? 0.0 : 1.0);
            EXPECT_DOUBLE_EQ(m.constant(), e.constant);
            EXPECT_EQ(m.priority(), e.priority);
        }
    }
}

TEST_F(LayoutConstraintTest, AlignmentAndDirectionOptionsApply) {
    // The direction option replaces leading and trailing with left and right. The alignment option
    // adds its constraint after those the format spells out: two for the spacing, then one tying
    // the tops together.
    auto made = parse("H:|[a][b]", LayoutFormatOptions::kAlignAllTop | LayoutFormatOptions::kDirectionLeftToRight);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->firstAttribute(), A::Left);
    EXPECT_EQ(made[1]->firstAttribute(), A::Left);
    EXPECT_EQ(made[1]->secondAttribute(), A::Right);
    EXPECT_EQ(made[2]->firstItem(), a);
    EXPECT_EQ(made[2]->firstAttribute(), A::Top);
    EXPECT_EQ(made[2]->secondItem(), b);
    EXPECT_EQ(made[2]->secondAttribute(), A::Top);
}

TEST_F(LayoutConstraintTest, RejectsFormatsThatDoNotParseOrNameWhatIsMissing) {
    // Besides broken syntax, the list has names that are not known, a container edge for a view
    // that has no superview, a space that refers to a view, text after the closing edge,
    // priorities of 0 and 1001, just outside the range, and a number too large for a double.
    const char* bad[] = {
        "",
        "H:",
        "[a",
        "[missing]",
        "[a]-(nometric)-[b]",
        "[a]-8",
        "[a]-8-",
        "|-[lonely]",
        "[lonely]-|",
        "[a(==nothing)]",
        "[a]-(==b)-[b]",
        "[a(>=10@0)]",
        "[a(>=10@1001)]",
        "[a]|x",
        "[a(1e999)]",
        "X:[a]",
    };
    for (const char* format : bad) {
        auto r = constraintsWithVisualFormat(format, 0, metrics, views);
        ASSERT_FALSE(r.ok()) << format;
        EXPECT_EQ(r.error().domain(), kLayoutFormatErrorDomain);
        // The message is searched for a fixed phrase, so any detail around it may change without
        // breaking the test.
        EXPECT_NE(r.error().localizedDescription().find("Unable to parse constraint format"), std::string::npos);
    }
}

TEST_F(LayoutConstraintTest, ViewsHoldTheirInstalledConstraintsOnce) {
    // Without a second item its attribute and multiplier mean nothing: the Height and 5 passed
    // here are replaced by NotAnAttribute and 0.
    auto height = LayoutConstraint::create(a, A::Height, R::GreaterThanOrEqual, nullptr, A::Height, 5, 37.5);
    EXPECT_EQ(height->secondAttribute(), A::NotAnAttribute);
    EXPECT_EQ(height->multiplier(), 0.0);
    auto width = LayoutConstraint::create(a, A::Width, R::Equal, b, A::Width, 0.5, 0);
    // The height is given twice but held once, at its first place in the order.
    addConstraints(container, {height, width, height});
    EXPECT_EQ(installedConstraints(container), (std::vector<LayoutConstraintPtr>{height, width}));
    EXPECT_TRUE(container->needsLayout());
    removeConstraint(container, height);
    // Removing a constraint again, or from a view that does not hold it, as with the width below,
    // changes nothing.
    removeConstraint(container, height);
    removeConstraint(a, width);
    EXPECT_EQ(installedConstraints(container), (std::vector<LayoutConstraintPtr>{width}));
    EXPECT_TRUE(installedConstraints(a).empty());

    EXPECT_TRUE(translatesAutoresizingMaskIntoConstraints(a));
    setTranslatesAutoresizingMaskIntoConstraints(a, false);
    EXPECT_FALSE(translatesAutoresizingMaskIntoConstraints(a));
}

TEST_F(LayoutConstraintTest, ConstraintsDoNotKeepTheirViewsAliveNorOutliveThem) {
    auto made = parse("|-[a]");
    ASSERT_EQ(made.size(), 1u);
    std::weak_ptr<View> weakContainer = container;
    addConstraints(container, made);
    // Gives the container a setting other than the default, besides its constraint, so the loop at
    // the end would notice either one turning up on a new view.
    setTranslatesAutoresizingMaskIntoConstraints(container, false);
    a->removeFromSuperview();
    b->removeFromSuperview();
    container.reset();
    // The made constraint is still held at this point, so an expired container shows that
    // constraints refer to their items weakly.
    EXPECT_TRUE(weakContainer.expired());
    // The second item was the container; once that is gone the constraint reports null instead of
    // a dangling pointer.
    EXPECT_EQ(made[0]->secondItem(), nullptr);
    // A new view never inherits what a dead one held, even at the same address.
    for (int i = 0; i < 8; ++i) {
        // Each view dies at the end of its turn, which gives the next one a chance to land at the
        // same address.
        auto fresh = View::create();
        EXPECT_TRUE(installedConstraints(fresh).empty());
        EXPECT_TRUE(translatesAutoresizingMaskIntoConstraints(fresh));
    }
}

}  // namespace
}  // namespace kestros::ui

namespace kestros::ui {
namespace {

// Both views start with real frames, so a test can tell a place the solver chose from one it left
// alone.
class LayoutSolverTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        container = View::create({0, 0, 156, 100});
        a = View::create({5, 5, 30, 30});
        b = View::create({60, 5, 30, 30});
        container->addSubview(a);
        container->addSubview(b);
        // With the translation on, a view's frame stands as it is and the constraints would not
        // move it.
        for (const auto& v : {a, b}) setTranslatesAutoresizingMaskIntoConstraints(v, false);
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on with
    // the formats installed so far.
    void install(const std::vector<std::string>& formats) {
        LayoutViews views{{"a", a}, {"b", b}};
        LayoutMetrics metrics{{"m", 8}, {"REQ", 999}, {"LOW", 250}};
        for (const auto& f : formats) {
            auto made = constraintsWithVisualFormat(f, 0, metrics, views);
            ASSERT_TRUE(made.ok()) << f;
            addConstraints(container, *made);
        }
    }
    ViewPtr container, a, b;
};

TEST_F(LayoutSolverTest, FramesFollowTheConstraintsAtTheLayoutPass) {
    // First case across: 156 less three margins of 8 and b's 30 leaves 102 for a, and b starts at
    // 8 + 102 + 8 = 118. Down: b takes a's height of 20 and ends 8 above the bottom, so it starts
    // at 100 - 8 - 20 = 72.
    struct Case {
        std::vector<std::string> formats;
        Rect expectA, expectB;
    } cases[] = {
        // Pinned on both sides: the widths share what the margins leave (b keeps its 30).
        {{"H:|-(m)-[a]-(m)-[b(30)]-(m)-|", "V:|-(10)-[a(20)]", "V:[b(==a)]-(m)-|"}, Rect(8, 10, 102, 20),
         Rect(118, 72, 30, 20)},
        // A required minimum wins over a weaker wish.
        {{"H:|[a(>=50,==10@LOW)]", "V:|[a(40)]"}, Rect(0, 0, 50, 40), Rect(60, 5, 30, 30)},
        // Nothing decides b's vertical place: it stays.
        {{"H:|-(20)-[b]"}, Rect(5, 5, 30, 30), Rect(20, 5, 30, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formats.front());
        a->setFrame({5, 5, 30, 30});
        b->setFrame({60, 5, 30, 30});
        // The cases share one container. Without this, and without setting the frames back, each
        // case would also be solved with what the one before it left.
        removeConstraints(container, installedConstraints(container));
        install(c.formats);
        container->layoutIfNeeded();
        EXPECT_EQ(a->frame(), c.expectA);
        EXPECT_EQ(b->frame(), c.expectB);
    }
}

TEST_F(LayoutSolverTest, ALongChainOfEqualViewsSharesTheWidth) {
    // Twelve views, each as wide as the first, 2 apart within the host's 156 points.
    LayoutViews views;
    std::string format = "H:|";
    std::vector<ViewPtr> chain;
    for (int i = 0; i < 12; ++i) {
        // Starts each view one point wide and one point from the last, so the expected widths and
        // places can come only from solving.
        auto v = View::create({double(i), 0, 1, 1});
        container->addSubview(v);
        setTranslatesAutoresizingMaskIntoConstraints(v, false);
        std::string name = "v" + std::to_string(i);
        views[name] = v;
        chain.push_back(v);
        // Gives "[v0]-(2)-[v1(==v0)]-(2)-[v2(==v0)]" and so on: the first view has neither a space
        // before it nor a width of its own.
        format += std::string(i ? "-(2)-" : "") + "[" + name + (i ? "(==v0)" : "") + "]";
    }
    format += "|";
    auto made = constraintsWithVisualFormat(format, LayoutFormatOptions::kAlignAllTop, {}, views);
    ASSERT_TRUE(made.ok());
    addConstraints(container, *made);
    container->layoutIfNeeded();
    // Eleven gaps of 2 leave 134 points for twelve views, about 11.17 each, so the second view
    // starts at about 13.17.
    const double width = (156 - 11 * 2) / 12.0;
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_NEAR(chain[i]->frame().origin.x, i * (width + 2), 1e-6) << i;
        EXPECT_NEAR(chain[i]->frame().size.width, width, 1e-6) << i;
        // Nothing fixes the vertical place; the tops are tied to each other and stay at the 0 they
        // started from.
        EXPECT_NEAR(chain[i]->frame().origin.y, 0, 1e-6) << i;
    }
}

TEST_F(LayoutSolverTest, AConstantHeightKeepsTheItemAtLeastThatHigh) {
    auto atLeast = LayoutConstraint::create(a, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, nullptr,
                                            LayoutAttribute::NotAnAttribute, 0, 37.5);
    addConstraint(container, atLeast);
    container->layoutIfNeeded();
    // The view was 30 high, so the solver raises it just as far as the minimum.
    EXPECT_EQ(a->frame().size.height, 37.5);
    a->setFrame({5, 5, 30, 60});
    // Asks for another pass. At 60 the minimum is met, and the solver keeps the present height
    // instead of shrinking the view to 37.5.
    container->setNeedsLayout();
    container->layoutIfNeeded();
    EXPECT_EQ(a->frame().size.height, 60);
}

// A label's baselines are where its text's baselines are drawn: a constraint between a label's
// first baseline and another's last baseline spaces the lines, not the frames.
TEST_F(LayoutSolverTest, ABaselineConstraintPlacesTheLabelsDrawnBaseline) {
    auto top = Label::create();
    auto below = Label::create();
    for (const auto& l : {top, below}) {
        l->setFont(Font::system(15));
        container->addSubview(l);
        setTranslatesAutoresizingMaskIntoConstraints(l, false);
    }
    top->setText("Harjuvaara");
    below->setText("Kalliosuo 4");
    addConstraint(container, LayoutConstraint::create(top, A::Top, R::Equal, container, A::Top, 1, 10));
    // Reads as below's first baseline = top's last baseline + 20. Neither label gets a height, so
    // that has to come from the text.
    addConstraint(container, LayoutConstraint::create(below, A::FirstBaseline, R::Equal, top, A::LastBaseline, 1, 20));
    for (const auto& l : {top, below})
        addConstraint(container, LayoutConstraint::create(l, A::Left, R::Equal, container, A::Left, 1, 4));
    container->layoutIfNeeded();
    // A label gives its baselines from its own top edge, so the frame's origin is added before the
    // two are compared.
    const double topBaseline = top->frame().origin.y + top->lastBaseline();
    const double belowBaseline = below->frame().origin.y + below->firstBaseline();
    EXPECT_NEAR(belowBaseline - topBaseline, 20, 1e-6);
    EXPECT_NEAR(top->frame().size.height, top->sizeThatFits({0, 0}).height, 1e-6) << "the label keeps its text's height";
}

// A label the solution narrows wraps to more lines: the baseline below it follows its new last
// line in the same layout pass, not the next one.
TEST_F(LayoutSolverTest, ABaselineFollowsTheLinesOfTheWidthTheSolutionGives) {
    auto title = Label::create({0, 0, 150, 20});
    auto detail = Label::create();
    // Zero lines means no limit, which lets the title wrap.
    title->setNumberOfLines(0);
    for (const auto& l : {title, detail}) {
        l->setFont(Font::system(15));
        container->addSubview(l);
        setTranslatesAutoresizingMaskIntoConstraints(l, false);
    }
    title->setText("Tervakoski railway station and bus stop");
    detail->setText("Asemantie 2");
    addConstraint(container, LayoutConstraint::create(title, A::Top, R::Equal, container, A::Top, 1, 4));
    // The title starts 150 wide and is cut to 60, so its line count changes during the solve. A
    // baseline taken from the starting width would put the detail label too high.
    addConstraint(container, LayoutConstraint::create(title, A::Width, R::Equal, nullptr, A::NotAnAttribute, 0, 60));
    addConstraint(container, LayoutConstraint::create(detail, A::FirstBaseline, R::Equal, title, A::LastBaseline, 1, 18));
    for (const auto& l : {title, detail})
        addConstraint(container, LayoutConstraint::create(l, A::Left, R::Equal, container, A::Left, 1, 0));
    container->layoutIfNeeded();
    // Makes sure the title did wrap; on a single line the check below would pass without testing
    // anything.
    ASSERT_GT(title->textLayout()->lines.size(), 1u);
    EXPECT_NEAR(detail->frame().origin.y + detail->firstBaseline() - (title->frame().origin.y + title->lastBaseline()), 18,
                1e-6);
}

// Squeezing a label below its text costs its compression resistance (750) alone: a 999 wish wins.
TEST_F(LayoutSolverTest, ALabelGivesWayToAConstraintAboveItsCompressionResistance) {
    auto label = Label::create();
    label->setFont(Font::system(15));
    label->setText("Tervakoski railway station");
    container->addSubview(label);
    setTranslatesAutoresizingMaskIntoConstraints(label, false);
    // The zero size does not limit the answer, which is the text's own width. It has to be above
    // 60, or the label would fit and nothing would be squeezed.
    ASSERT_GT(label->sizeThatFits({0, 0}).width, 60);
    auto narrow = LayoutConstraint::create(label, A::Width, R::LessThanOrEqual, nullptr, A::NotAnAttribute, 0, 60);
    // Just under the 1000 a constraint gets by default, so it stays a wish that wins by outranking
    // 750 and not by being required.
    narrow->setPriority(999);
    addConstraint(container, narrow);
    addConstraint(container, LayoutConstraint::create(label, A::Left, R::Equal, container, A::Left, 1, 0));
    addConstraint(container, LayoutConstraint::create(label, A::Top, R::Equal, container, A::Top, 1, 0));
    container->layoutIfNeeded();
    EXPECT_NEAR(label->frame().size.width, 60, 1e-6);
}

TEST_F(LayoutSolverTest, ConflictingRequiredConstraintsStillGiveFrames) {
    // The first format asks a to be 100 wide and also to reach both edges of a container 156 wide,
    // which cannot both hold.
    install({"H:|[a(100)]|", "H:|[b(==a)]"});
    container->layoutIfNeeded();
    // Which of the two gives way is left open; the width just has to be finite and not negative.
    EXPECT_TRUE(std::isfinite(a->frame().size.width));
    EXPECT_GE(a->frame().size.width, 0);
    // Views whose masks stand for their frames are not moved, nor the host.
    setTranslatesAutoresizingMaskIntoConstraints(a, true);
    // The conflicting constraints are still installed, but with the translation back on a keeps
    // exactly the frame set here.
    a->setFrame({1, 2, 3, 4});
    container->setNeedsLayout();
    container->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(1, 2, 3, 4));
    EXPECT_EQ(container->frame(), Rect(0, 0, 156, 100));
}

}  // namespace
}  // namespace kestros::ui
