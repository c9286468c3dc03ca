/*
 * Checks the view tree: geometry and autoresizing, subview order, hit testing, coordinate
 * conversion, layout passes, windows, the responder chain, label sizes and what a screen reader
 * finds. The tests build small trees of views, labels and windows, change them, and compare the
 * result with numbers worked out by hand or taken from the text functions. Subviews run from back
 * to front, so the last one is drawn and hit first, while a reader takes them in tree order. The
 * screen, the key window, its change handler and the commit count are reached through static
 * calls, not through a test's own objects, so a test that changes them must mind what it leaves
 * set.
 */
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

class ViewTest : public testing::DeviceTest {};

// The lookup walks up the superviews at the time of the call and stores nothing in the leaf, so
// detaching the leaf loses the tint at once.
TEST_F(ViewTest, TintIsTheNearestOwnOrAncestorsTint) {
    auto top = View::create(Rect{0, 0, 100, 100});
    auto middle = View::create(Rect{0, 0, 50, 50});
    auto leaf = View::create(Rect{0, 0, 10, 10});
    top->addSubview(middle);
    middle->addSubview(leaf);
    EXPECT_FALSE(leaf->tintColor());
    top->setTintColor(Color::rgb(1, 0, 0));
    EXPECT_EQ(leaf->tintColor(), Color::rgb(1, 0, 0));
    middle->setTintColor(Color::rgb(0, 1, 0));
    EXPECT_EQ(leaf->tintColor(), Color::rgb(0, 1, 0));
    leaf->removeFromSuperview();
    EXPECT_FALSE(leaf->tintColor());
}

// The frame is derived from centre, bounds size and transform. Centre {50, 50} with size 40x30
// gives the origin 50 - 20 = 30, 50 - 15 = 35.
TEST_F(ViewTest, FrameBoundsAndCenterStayConsistent) {
    auto v = View::create({10, 20, 40, 30});
    EXPECT_EQ(v->bounds(), Rect(0, 0, 40, 30));
    EXPECT_EQ(v->center(), (Point{30, 35}));
    v->setCenter({50, 50});
    EXPECT_EQ(v->frame(), Rect(30, 35, 40, 30));
    v->setBounds({5, 5, 20, 10});
    EXPECT_EQ(v->frame(), Rect(40, 45, 20, 10));  // the centre stays; the bounds origin does not move the frame
    // The transform works about the centre: 20x10 becomes 40x20 around {50, 50}, so the origin is
    // {30, 40}. The bounds keep the unscaled size.
    v->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(v->frame(), Rect(30, 40, 40, 20));
    EXPECT_EQ(v->bounds().size, (Size{20, 10}));
    // Setting the 3D transform replaces the 2D one instead of multiplying with it: 20x10 halves to
    // 10x5, where a product with the earlier scale of 2 would have left 20x10.
    v->setTransform3D(Transform3D::scale(0.5, 0.5));
    EXPECT_EQ(v->frame(), Rect(45, 47.5, 10, 5));
}

// The parent's growth, 100 across and 50 down, is split among the flexible parts in proportion to
// their old lengths. Left margin 10 and right margin 70 share 100 as 10/80 and 70/80, so x becomes
// 22.5. With the width flexible too, the parts 10, 20 and 70 add up to 100 and each doubles: x is
// 20 and the width 40. With no flexible part on an axis, the child keeps its position and size
// there.
TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    struct Case {
        uint32_t mask;
        Rect expected;  // child starts at {10, 10, 20, 20} in a 100x100 parent that grows to 200x150
    } cases[] = {
        {kAutoresizingNone, {10, 10, 20, 20}},
        {kFlexibleWidth | kFlexibleHeight, {10, 10, 120, 70}},
        {kFlexibleLeftMargin | kFlexibleTopMargin, {110, 60, 20, 20}},
        {kFlexibleRightMargin | kFlexibleBottomMargin, {10, 10, 20, 20}},
        {kFlexibleLeftMargin | kFlexibleRightMargin, {10 + 100 * 10.0 / 80, 10, 20, 20}},
        {kFlexibleLeftMargin | kFlexibleWidth | kFlexibleRightMargin, {10 + 10, 10, 20 + 20, 20}},
    };
    for (const auto& c : cases) {
        auto parent = View::create({0, 0, 100, 100});
        auto child = View::create({10, 10, 20, 20});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 150});
        EXPECT_EQ(child->frame(), c.expected) << "mask " << c.mask << " got " << toString(child->frame());
    }
    // With autoresizing off in the parent, the child's mask has no effect. Otherwise the flexible
    // width would have taken the whole growth of 200 and become 220.
    auto parent = View::create({0, 0, 100, 100});
    auto child = View::create({10, 10, 20, 20});
    child->setAutoresizingMask(kFlexibleWidth);
    parent->setAutoresizesSubviews(false);
    parent->addSubview(child);
    parent->setBounds({0, 0, 300, 100});
    EXPECT_EQ(child->frame(), Rect(10, 10, 20, 20));
}

TEST_F(ViewTest, SubviewOrderFollowsInsertionAndReordering) {
    auto p = View::create({0, 0, 10, 10});
    auto a = View::create(), b = View::create(), c = View::create();
    a->setTag(1), b->setTag(2), c->setTag(3);
    // Returns the tags from back to front, and on each call also checks that the layers are in the
    // same order as the views. A reordering method that updated just one of the two lists would
    // fail here.
    auto tags = [&] {
        std::vector<int> t;
        for (auto& s : p->subviews()) t.push_back(s->tag());
        // The layer tree must follow the same order.
        EXPECT_EQ(p->layer()->sublayers().size(), p->subviews().size());
        for (size_t i = 0; i < p->subviews().size(); ++i) EXPECT_EQ(p->layer()->sublayers()[i], p->subviews()[i]->layer());
        return t;
    };
    p->addSubview(a), p->addSubview(b), p->addSubview(c);
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 3}));
    p->bringSubviewToFront(a);
    EXPECT_EQ(tags(), (std::vector<int>{2, 3, 1}));
    p->sendSubviewToBack(c);
    EXPECT_EQ(tags(), (std::vector<int>{3, 2, 1}));
    // The moved view is taken out before its new place is found: {3, 2, 1} without c is {2, 1},
    // and just above b gives {2, 3, 1}.
    p->insertSubviewAbove(c, b);
    EXPECT_EQ(tags(), (std::vector<int>{2, 3, 1}));
    p->insertSubviewBelow(a, b);
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 3}));
    p->exchangeSubview(0, 2);
    EXPECT_EQ(tags(), (std::vector<int>{3, 2, 1}));
    p->addSubview(b);  // already a subview: moves to the front
    EXPECT_EQ(tags(), (std::vector<int>{3, 1, 2}));
    auto other = View::create();
    // Adding a view to a new parent removes it from the old one, so p's list shrinks without a
    // call to removeFromSuperview.
    other->addSubview(b);  // moves between trees
    EXPECT_EQ(tags(), (std::vector<int>{3, 1}));
    EXPECT_EQ(b->superview(), other);
    a->removeFromSuperview();
    EXPECT_EQ(tags(), (std::vector<int>{3}));
    EXPECT_EQ(a->superview(), nullptr);
    // A view cannot become a subview of its own descendant.
    c->addSubview(p);
    // The request is refused and the tree stays as it was: p has no superview and still finds c
    // below it. Accepting it would have made a cycle, and walks up or down the tree would not end.
    EXPECT_EQ(p->superview(), nullptr);
    EXPECT_EQ(p->viewWithTag(3), c);
    EXPECT_EQ(p->viewWithTag(9), nullptr);
}

TEST_F(ViewTest, ASuperviewHearsOfEveryAddAndMoveOfItsSubviews) {
    class Recording : public View {
    public:
        using View::View;
        std::vector<int> moved;
        // Records tags in the order of the calls, so the test sees how often the hook runs and for
        // which view.
        void didMoveSubview(const ViewPtr& v) override { moved.push_back(v->tag()); }
    };
    auto p = makeView<Recording>(Rect{0, 0, 10, 10});
    auto a = View::create(), b = View::create();
    a->setTag(1), b->setTag(2);
    p->addSubview(a);
    p->insertSubview(b, 0);
    p->bringSubviewToFront(b);
    p->sendSubviewToBack(b);
    // The calls are arranged so that b really changes place in each: from {b, a}, going above a
    // gives {a, b}, and going below a then gives {b, a} again.
    p->insertSubviewAbove(b, a);
    p->insertSubviewBelow(b, a);
    p->exchangeSubview(0, 1);
    // The first entry is a's add and the next five are b's insertion and its four moves. The
    // exchange moves two views and so reports twice, a before b, which is their order after the
    // swap.
    EXPECT_EQ(p->moved, (std::vector<int>{1, 2, 2, 2, 2, 2, 1, 2}));
    p->moved.clear();
    p->bringSubviewToFront(View::create());  // not a subview: nothing moves
    // Index 5 is out of range for two subviews. The call changes nothing and does not tell the
    // hook.
    p->exchangeSubview(0, 5);
    EXPECT_TRUE(p->moved.empty());
}

TEST_F(ViewTest, EachWindowHasItsOwnDisplayContextFoundWhileItLives) {
    auto a = Window::create(), b = Window::create();
    EXPECT_NE(a->contextID(), 0u);
    EXPECT_NE(a->contextID(), b->contextID());
    EXPECT_EQ(Window::windowWithContextID(b->contextID()), b) << "hidden windows count too";
    // The number is copied first, because the window is gone after the reset.
    auto id = a->contextID();
    // This drops the last reference. The lookup then finds nothing, so the table of contexts must
    // not keep its windows alive.
    a.reset();
    EXPECT_EQ(Window::windowWithContextID(id), nullptr);
}

TEST_F(ViewTest, HitTestSkipsHiddenTransparentAndDisabledViews) {
    auto root = View::create({0, 0, 100, 100});
    auto back = View::create({0, 0, 100, 100});
    auto front = View::create({10, 10, 30, 30});
    root->addSubview(back);
    root->addSubview(front);
    struct Case {
        const char* what;
        std::function<void()> setup;
        ViewPtr expected;
    } cases[] = {
        {"front on top", [] {}, front},
        {"hidden", [&] { front->setHidden(true); }, back},
        {"alpha below 0.01", [&] { front->setAlpha(0.009); }, back},
        {"alpha 0.01 still hits", [&] { front->setAlpha(0.01); }, front},
        {"interaction off", [&] { front->setUserInteractionEnabled(false); }, back},
    };
    for (const auto& c : cases) {
        // The cases change the same front view, so its state is put back before each one. The last
        // case leaves interaction off, which the code after the loop has to undo.
        front->setHidden(false), front->setAlpha(1), front->setUserInteractionEnabled(true);
        c.setup();
        EXPECT_EQ(root->hitTest({20, 20}), c.expected) << c.what;
    }
    EXPECT_EQ(root->hitTest({150, 20}), nullptr);
    // A subview sticking out of its superview is not hit outside the superview's bounds.
    auto sticking = View::create({90, 90, 50, 50});
    root->addSubview(sticking);
    // The point {95, 95} lies in both the root and the sticking view. The next one, {120, 120},
    // lies in the sticking view's frame but outside the root's 100x100, and the search stops at
    // the root.
    EXPECT_EQ(root->hitTest({95, 95}), sticking);
    EXPECT_EQ(root->hitTest({120, 120}), nullptr);
    // A scaled view is hit where it is drawn.
    front->setUserInteractionEnabled(true);
    front->setTransform(AffineTransform::scale(2, 2));  // now covers {-5,-5}-{55,55}
    // Unscaled, front covers {10, 10} to {40, 40} and would miss this point, leaving it to back.
    // The hit shows that the point is taken through the inverse transform before the bounds check.
    EXPECT_EQ(root->hitTest({50, 50}), front);
}

TEST_F(ViewTest, ConvertsPointsThroughBoundsOriginsAndTransforms) {
    auto root = View::create({0, 0, 200, 200});
    auto a = View::create({10, 10, 100, 100});
    auto b = View::create({20, 30, 10, 10});
    auto c = View::create({50, 50, 20, 20});
    root->addSubview(a);
    a->addSubview(b);
    root->addSubview(c);
    // Going up adds each origin: 1 + 20 + 10 = 31 and 2 + 30 + 10 = 42. Going on to c takes off
    // c's origin of {50, 50}, which gives {-19, -8}. The From form is the same conversion asked of
    // the receiving view.
    EXPECT_EQ(b->convertPointTo({1, 2}, root.get()), (Point{31, 42}));
    EXPECT_EQ(b->convertPointTo({1, 2}, c.get()), (Point{-19, -8}));
    EXPECT_EQ(c->convertPointFrom({1, 2}, b.get()), (Point{-19, -8}));
    a->setBounds({5, 5, 100, 100});  // scrolls a's content
    // A bounds origin is subtracted on the way up, so b's corner lands at 20 - 5 + 10 = 25 and 30
    // - 5 + 10 = 35.
    EXPECT_EQ(b->convertPointTo({0, 0}, root.get()), (Point{25, 35}));
    c->setTransform(AffineTransform::scale(2, 2));  // c spans {40,40}-{80,80}
    EXPECT_EQ(c->convertPointTo({0, 0}, root.get()), (Point{40, 40}));
    // The scale applies to sizes as well as origins: 10x10 in c is 20x20 in the root, and the way
    // back divides by 2.
    EXPECT_EQ(c->convertRectTo({0, 0, 10, 10}, root.get()), Rect(40, 40, 20, 20));
    EXPECT_EQ(root->convertRectTo({40, 40, 20, 20}, c.get()), Rect(0, 0, 10, 10));
}

// Gives its subviews the left half of its bounds and counts the passes, so a test can tell a
// layout that ran from one that was just asked for. Setting the children's frames from here must
// not ask for another pass of this view, or the counts would grow.
class LayoutView : public View {
public:
    explicit LayoutView(const Rect& f) : View(f) {}
    void layoutSubviews() override {
        ++passes;
        for (auto& s : subviews()) s->setFrame({0, 0, bounds().size.width / 2, bounds().size.height});
    }
    int passes = 0;
};

TEST_F(ViewTest, LayoutRunsOncePerPassAtCommitOrOnDemand) {
    auto v = makeView<LayoutView>(Rect{0, 0, 100, 50});
    auto child = View::create();
    v->addSubview(child);
    v->setNeedsLayout();
    // The second request joins the first. Both are served by a single pass, and nothing runs until
    // the commit.
    v->setNeedsLayout();
    EXPECT_EQ(v->passes, 0);
    // Taken as a baseline, since the count is static and not tied to this view. The test looks at
    // the difference of one commit.
    uint64_t commits = Transaction::commitCount();
    drain();  // the implicit transaction commits and lays out
    EXPECT_EQ(v->passes, 1);
    EXPECT_EQ(Transaction::commitCount(), commits + 1);
    EXPECT_EQ(child->frame(), Rect(0, 0, 50, 50));
    v->setFrame({0, 0, 80, 40});  // a size change asks for layout
    EXPECT_TRUE(v->needsLayout());
    v->layoutIfNeeded();
    EXPECT_EQ(v->passes, 2);
    EXPECT_EQ(child->frame(), Rect(0, 0, 40, 40));
    v->layoutIfNeeded();
    EXPECT_EQ(v->passes, 2);
    // The pass already ran on demand, which cleared the request, so the commit has nothing left to
    // lay out.
    drain();
    EXPECT_EQ(v->passes, 2);
    v->setFrame({10, 10, 80, 40});  // a move alone does not
    EXPECT_FALSE(v->needsLayout());
}

// Covers storage alone: the names are read back from the layer, and nothing is rendered.
TEST_F(ViewTest, RecordsCompositingFiltersByName) {
    auto v = View::create({0, 0, 10, 10});
    v->layer()->setCompositingFilter("additive");
    v->layer()->setFilters({"blur", "tint"});
    EXPECT_EQ(v->layer()->compositingFilter(), "additive");
    EXPECT_EQ(v->layer()->filters().size(), 2u);
}

TEST_F(ViewTest, ScreenBoundsFollowTheDeviceVariant) {
    EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 156, 195));
    EXPECT_EQ(Screen::main().scale(), 2);
    Screen::main().setVariant(DeviceVariant::Compact);
    EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 136, 170));
    // The window is created after the variant changes and takes its frame from the screen's bounds
    // at that moment.
    EXPECT_EQ(Window::create()->frame(), Rect(0, 0, 136, 170));
}

// visibleWindows() lists from back to front by level. The windows are shown in the order alert,
// normal, status, so the expected order can't come from the order of showing. Being key is
// separate from stacking: the last window made key holds it, although the alert is in front.
TEST_F(ViewTest, WindowsStackByLevelAndOneIsKey) {
    auto normal = Window::create();
    auto alert = Window::create();
    alert->setLevel(WindowLevel::kAlert);
    auto status = Window::create();
    status->setLevel(WindowLevel::kStatusBar);
    EXPECT_TRUE(Window::visibleWindows().empty());  // windows start hidden
    alert->makeKeyAndVisible();
    normal->makeKeyAndVisible();
    status->makeKeyAndVisible();
    auto vis = Window::visibleWindows();
    ASSERT_EQ(vis.size(), 3u);
    EXPECT_EQ(vis[0], normal);
    EXPECT_EQ(vis[1], status);
    EXPECT_EQ(vis[2], alert);
    EXPECT_TRUE(status->isKeyWindow());
    EXPECT_FALSE(alert->isKeyWindow());
    normal->makeKeyWindow();
    EXPECT_EQ(Window::keyWindow(), normal);
    auto inAlert = View::create({0, 0, 50, 50});
    alert->addSubview(inAlert);
    // The alert is the front window and is asked first. The point {10, 10} falls in its 50x50
    // subview, while {100, 100} misses that and hits the window itself.
    EXPECT_EQ(Window::hitTestScreen({10, 10}), inAlert);
    EXPECT_EQ(Window::hitTestScreen({100, 100}), alert);
    EXPECT_EQ(inAlert->window(), alert);
}

TEST_F(ViewTest, TheKeyWindowChangeHandlerHearsEachHandOver) {
    std::vector<std::pair<Window*, Window*>> changes;
    // The handler gets the window that gives up the key state, null if there was none, and then
    // the one that takes it. Raw pointers are enough for the comparison, as a and b live to the
    // end of the test.
    Window::setKeyWindowChangeHandler([&](const WindowPtr& resigned, const WindowPtr& became) {
        changes.emplace_back(resigned.get(), became.get());
    });
    auto a = Window::create();
    auto b = Window::create();
    a->makeKeyAndVisible();
    a->makeKeyWindow();  // already key: nothing to tell
    b->makeKeyAndVisible();
    std::vector<std::pair<Window*, Window*>> expected{{nullptr, a.get()}, {a.get(), b.get()}};
    EXPECT_EQ(changes, expected);
    // The handler refers to the local list, so it has to be removed before the test returns. The
    // hand-over back to a then goes unheard, and the count stays at 2.
    Window::setKeyWindowChangeHandler(nullptr);
    a->makeKeyWindow();
    EXPECT_EQ(changes.size(), 2u);
}

// Accepts first responder status, which a plain view refuses, and lets a test veto giving it up
// through the resignable flag.
class FocusView : public View {
public:
    explicit FocusView(const Rect& f) : View(f) {}
    bool canBecomeFirstResponder() const override { return true; }
    bool canResignFirstResponder() const override { return resignable; }
    bool resignable = true;
};

TEST_F(ViewTest, ResponderChainAndFirstResponder) {
    auto w = Window::create();
    auto vc = ViewController::create();
    w->setRootViewController(vc);
    auto a = makeView<FocusView>(Rect{0, 0, 10, 10});
    auto b = makeView<FocusView>(Rect{0, 0, 10, 10});
    vc->view()->addSubview(a);
    vc->view()->addSubview(b);
    // The chain goes from a view to its superview, from a controller's root view to the
    // controller, and from there to the window, where it ends.
    EXPECT_EQ(a->nextResponder(), vc->view());
    EXPECT_EQ(vc->view()->nextResponder(), vc);
    EXPECT_EQ(vc->nextResponder(), w);
    EXPECT_EQ(w->nextResponder(), nullptr);

    EXPECT_FALSE(View::create()->becomeFirstResponder());  // refuses by default
    EXPECT_TRUE(a->becomeFirstResponder());
    EXPECT_TRUE(a->isFirstResponder());
    a->resignable = false;
    // The current first responder is asked to resign before the new one takes over, so a refusal
    // by a makes b's request fail although b itself is willing.
    EXPECT_FALSE(b->becomeFirstResponder());  // a refuses to resign
    a->resignable = true;
    EXPECT_TRUE(b->becomeFirstResponder());
    EXPECT_FALSE(a->isFirstResponder());
    b->removeFromSuperview();  // leaving the window gives it up
    EXPECT_EQ(w->firstResponder(), nullptr);
    auto loose = makeView<FocusView>(Rect{});
    EXPECT_FALSE(loose->becomeFirstResponder());  // not in a window
}

TEST_F(ViewTest, LabelMeasuresInItsFontsMetrics) {
    auto adv = [](const char* s, double size) { return text::advance(s, Font::system(size)); };
    double lh10 = text::lineHeight(Font::system(10)), lh20 = text::lineHeight(Font::system(20));
    // DejaVu Sans at 10 points: H e l l o advance 1540 + 1260 + 569 + 569 + 1253 of 2048 units.
    EXPECT_DOUBLE_EQ(adv("Hello", 10), 10 * 5191 / 2048.0);
    EXPECT_DOUBLE_EQ(lh10, 10 * (1901 + 483) / 2048.0);
    // Room for the longer word plus half a point. Each word fits on a line of its own, but the two
    // together do not, which forces the break at the space.
    double twoWords = std::max(adv("Hello", 10), adv("world", 10)) + 0.5;
    // A width of 0 means no limit, and 0 lines means as many as needed. The expected width is that
    // of the widest line kept: in "one two three" with two lines, "three" is dropped and does not
    // count, although it set the available width.
    struct Case {
        std::string text;
        double fontSize;
        int lines;
        double width;
        Size expected;
    } cases[] = {
        {"Hello", 10, 1, 0, {adv("Hello", 10), lh10}},
        {"", 10, 1, 0, {0, 0}},
        {"Hello world", 10, 0, twoWords, {std::max(adv("Hello", 10), adv("world", 10)), 2 * lh10}},  // breaks at the space
        {"Hello world", 10, 1, twoWords, {adv("Hello world", 10), lh10}},  // one line ignores the width
        {"one two three", 10, 2, adv("three", 10) + 0.5, {std::max(adv("one", 10), adv("two", 10)), 2 * lh10}},  // third line dropped
        {"a\nbb", 20, 0, 0, {adv("bb", 20), 2 * lh20}},
    };
    for (const auto& c : cases) {
        auto l = Label::create({}, c.text);
        l->setFont(Font::system(c.fontSize));
        l->setNumberOfLines(c.lines);
        // Word wrapping drops the lines past the limit without adding an ellipsis, so the expected
        // sizes are those of whole words.
        l->setLineBreakMode(LineBreakMode::WordWrap);
        Size s = l->sizeThatFits({c.width, 1000});
        EXPECT_NEAR(s.width, c.expected.width, 1e-9) << c.text;
        EXPECT_NEAR(s.height, c.expected.height, 1e-9) << c.text;
    }
    auto l = Label::create({5, 5, 0, 0}, "abc");
    l->setFont(Font::system(20));
    // Sizing to fit replaces the zero size and keeps the origin at {5, 5}.
    l->sizeToFit();
    EXPECT_EQ(l->frame(), Rect(5, 5, adv("abc", 20), lh20));
}

TEST_F(ViewTest, TreeDescriptionListsTheSubtree) {
    auto root = View::create({0, 0, 10, 10});
    auto l = Label::create({1, 2, 3, 4}, "x");
    l->setTag(7);
    root->addSubview(l);
    // One line per view, with children indented by two spaces below their parent. The tag shows
    // for the label, where it was set, and not for the root.
    EXPECT_EQ(root->treeDescription(),
              "View frame={{0, 0}, {10, 10}} alpha=1\n  Label frame={{1, 2}, {3, 4}} alpha=1 tag=7\n");
}

// The labels of the elements a reader finds, in its order.
std::vector<std::string> readOut(const std::vector<ViewPtr>& elements) {
    std::vector<std::string> out;
    // A label without an accessibility label of its own gives its text here, and one that was set
    // takes the text's place.
    for (auto& e : elements) out.push_back(e->accessibilityLabel());
    return out;
}

TEST_F(ViewTest, AReaderFindsTheElementsInTreeOrderAndNotTheHiddenSubtrees) {
    auto root = View::create({0, 0, 100, 100});
    auto labelled = [](ViewPtr parent, const char* text) {
        auto l = Label::create({0, 0, 10, 10}, text);
        parent->addSubview(l);
        return l;
    };
    // The walk goes depth first: the group is no element itself, so its labels are read in its
    // place, between the title and the button.
    labelled(root, "Title");
    auto group = View::create({0, 20, 100, 20});
    root->addSubview(group);
    labelled(group, "First");
    labelled(group, "Second")->setAccessibilityLabel("Second, renamed");
    // An element stands for its subtree: what is inside it is not read on its own.
    auto button = View::create({0, 40, 40, 20});
    button->setIsAccessibilityElement(true);
    button->setAccessibilityLabel("Send");
    labelled(button, "inside the button");
    root->addSubview(button);
    struct Case {
        const char* what;
        std::function<void(View&)> hide;
    } cases[] = {
        {"hidden", [](View& v) { v.setHidden(true); }},
        {"transparent", [](View& v) { v.setAlpha(0); }},
        {"elements hidden", [](View& v) { v.setAccessibilityElementsHidden(true); }},
    };
    // Each way of hiding is tried on a plain container, whose label must vanish with it, and on a
    // label that is an element itself. The expected list therefore stays the same in all three
    // cases.
    for (const auto& c : cases) {
        auto container = View::create({0, 60, 100, 20});
        labelled(container, "not read");
        c.hide(*container);
        root->addSubview(container);
        auto element = Label::create({0, 80, 10, 10}, "not read either");
        c.hide(*element);
        root->addSubview(element);
        EXPECT_EQ(readOut(root->accessibleElements()),
                  (std::vector<std::string>{"Title", "First", "Second, renamed", "Send"}))
            << c.what;
        container->removeFromSuperview();
        element->removeFromSuperview();
    }
    EXPECT_TRUE(View::create()->accessibleElements().empty()) << "a plain view is no element";
    // Hiding the group's elements removes both labels below it and leaves its siblings readable.
    group->setAccessibilityElementsHidden(true);
    EXPECT_EQ(readOut(root->accessibleElements()), (std::vector<std::string>{"Title", "Send"}));
}

TEST_F(ViewTest, TheScreenReadsTheVisibleWindowsFrontFirstWithoutThoseHiddenFromIt) {
    auto addLabel = [](const WindowPtr& w, const char* text) { w->addSubview(Label::create({0, 0, 10, 10}, text)); };
    auto app = Window::create();
    addLabel(app, "app");
    app->makeKeyAndVisible();
    auto alert = Window::create();
    alert->setLevel(WindowLevel::kAlert);
    addLabel(alert, "alert");
    // Showing the window without making it key is enough for it to be read.
    alert->setHidden(false);
    auto hidden = Window::create();
    addLabel(hidden, "never shown");
    auto indicator = Window::create();
    // Five above the alert level puts this window in front of the alert, so it is read first. The
    // order is the reverse of visibleWindows(), which starts at the back.
    indicator->setLevel(WindowLevel::kAlert + 5);
    addLabel(indicator, "indicator");
    indicator->setHidden(false);
    EXPECT_EQ(readOut(accessibleElementsOnScreen()), (std::vector<std::string>{"indicator", "alert", "app"}));
    // This takes the window's content from the reader without hiding the window, so the windows
    // behind it are still read.
    indicator->setAccessibilityElementsHidden(true);
    EXPECT_EQ(readOut(accessibleElementsOnScreen()), (std::vector<std::string>{"alert", "app"}));
}

}  // namespace
}  // namespace kestros::ui
