// Shape strokes with their animatable ends and width, gradient layers, masks, contents
// rectangles (sprite frames), discrete key frames, actions of layers of their own, the colour
// burn filter and the intrinsic sizes constraint layout takes for views.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/IntrinsicSize.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Shape.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/View.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class StrokeMaskTest : public testing::DeviceTest {
protected:
    // Pixels are 32-bit with alpha in the top byte, then red, green and blue; these helpers pick
    // out one channel as 0 to 255.
    static int red(const Surface& s, int x, int y) { return int((s.at(x, y) >> 16) & 0xFF); }
    static int blue(const Surface& s, int x, int y) { return int(s.at(x, y) & 0xFF); }
    static int alpha(const Surface& s, int x, int y) { return int((s.at(x, y) >> 24) & 0xFF); }
};

TEST_F(StrokeMaskTest, StrokeEndAnimationBegunLaterReadsOnTheClock) {
    auto shape = ShapeLayer::create();
    shape->setStrokeEnd(1);
    auto a = std::make_shared<BasicAnimation>();
    a->keyPath = keys::kStrokeEnd;
    a->from = AnimValue{0};
    a->to = AnimValue{1};
    a->duration = 0.375;
    // The midpoint falls at 0.15 + 0.375 / 2 = 0.3375 s, the 337500 microseconds advanced below,
    // and the ease in-out curve is symmetric, so it reads 0.5 there.
    a->beginTime = mediaTime() + 0.15;
    a->fillMode = Animation::FillMode::Both;
    a->timing = TimingFunction(Curve::EaseInOut);
    std::vector<bool> stops;
    a->onStop = [&](bool f) { stops.push_back(f); };
    shape->addAnimation(a, "strokeEndAnimation");
    EXPECT_DOUBLE_EQ(shape->presentationStrokeEnd(), 0);  // the from value before the begin
    clock().advance(std::chrono::microseconds(337500));
    EXPECT_NEAR(shape->presentationStrokeEnd(), 0.5, 1e-9);
    EXPECT_TRUE(stops.empty());
    advance(200ms);
    // 537.5 ms have passed and the animation ended at 525 ms: one stop, reported as finished, and
    // the layer shows its own value again.
    EXPECT_EQ(stops, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(shape->presentationStrokeEnd(), 1);
}

TEST_F(StrokeMaskTest, FillModeDecidesWhatADelayedAnimationPresentsBeforeItBegins) {
    struct Case {
        Animation::FillMode mode;
        double before;  // presented 0.1 s after adding, 0.1 s before the begin
    } cases[] = {{Animation::FillMode::Removed, 0.8},
                 {Animation::FillMode::Forwards, 0.8},
                 {Animation::FillMode::Backwards, 0.2},
                 {Animation::FillMode::Both, 0.2}};
    for (const auto& c : cases) {
        auto shape = ShapeLayer::create();
        Transaction::begin();
        // Without this the setter could start its own animation of strokeEnd, and the value
        // presented before the begin would not be a plain 0.8.
        Transaction::setDisableActions(true);
        shape->setStrokeEnd(0.8);
        Transaction::commit();
        auto a = std::make_shared<BasicAnimation>();
        a->keyPath = keys::kStrokeEnd;
        a->from = AnimValue{0.2};
        a->to = AnimValue{0.6};
        a->duration = 1;
        a->beginTime = mediaTime() + 0.2;
        a->fillMode = c.mode;
        shape->addAnimation(a, "late");
        clock().advance(100ms);
        EXPECT_DOUBLE_EQ(shape->presentationStrokeEnd(), c.before) << int(c.mode);
        EXPECT_DOUBLE_EQ(shape->presentationValue(keys::kStrokeEnd)[0], c.before) << int(c.mode);
        clock().advance(600ms);  // half way through: every mode presents the animation
        // 0.7 s in all less the 0.2 s delay is half of the duration: 0.2 + 0.5 * 0.4 = 0.4.
        EXPECT_NEAR(shape->presentationStrokeEnd(), 0.4, 1e-9) << int(c.mode);
        advance(1s);
        // After the end at 1.2 s even Forwards and Both fall back to the layer's own value, since
        // the finished animation no longer contributes.
        EXPECT_DOUBLE_EQ(shape->presentationStrokeEnd(), 0.8) << int(c.mode);
    }
    // The default holds a delayed animation at its start.
    EXPECT_EQ(BasicAnimation{}.fillMode, Animation::FillMode::Backwards);
}

TEST_F(StrokeMaskTest, StrokeChangesAnimateInExplicitTransactionsUnlessDisabled) {
    auto shape = ShapeLayer::create();
    bool completed = false;
    Transaction::begin();
    Transaction::setAnimationDuration(1);
    Transaction::setAnimationCurve(Curve::Linear);
    Transaction::setCompletionBlock([&] { completed = true; });
    shape->setStrokeEnd(0.5);
    shape->setLineWidth(5);
    Transaction::commit();
    EXPECT_DOUBLE_EQ(shape->strokeEnd(), 0.5);
    advance(250ms);
    EXPECT_NEAR(shape->presentationStrokeEnd(), 1 - 0.125, 1e-9);
    // A quarter of the way from the default width of 1 to 5.
    EXPECT_NEAR(shape->presentationLineWidth(), 2, 1e-9);
    EXPECT_FALSE(completed);
    advance(1s);
    EXPECT_TRUE(completed);

    Transaction::begin();
    Transaction::setDisableActions(true);
    shape->setStrokeStart(0.2);
    Transaction::commit();
    // Disabling actions leaves no animation under the key, so the presented value equals the set
    // one without any clock advance.
    EXPECT_FALSE(shape->animation(keys::kStrokeStart));
    EXPECT_DOUBLE_EQ(shape->presentationStrokeStart(), 0.2);
    // A NaN leaves the value as it was.
    shape->setStrokeEnd(std::nan(""));
    EXPECT_DOUBLE_EQ(shape->strokeEnd(), 0.5);
}

// Opts out of implicit animation for one property: a null action means the change takes effect
// without one, and other keys go on to ShapeLayer.
class QuietLayer : public ShapeLayer {
public:
    // Needed because the inherited create() builds a plain ShapeLayer, on which the override would
    // never run.
    static std::shared_ptr<QuietLayer> create() { return std::shared_ptr<QuietLayer>(new QuietLayer); }
    AnimationPtr actionForKey(const std::string& key) override {
        return key == keys::kLineWidth ? nullptr : ShapeLayer::actionForKey(key);
    }
};

TEST_F(StrokeMaskTest, LayersChooseTheirActions) {
    auto shape = QuietLayer::create();
    Transaction::begin();
    shape->setLineWidth(4);
    shape->setStrokeEnd(0.5);
    Transaction::commit();
    // An implicit animation is stored under its property's key, so looking up the key tells
    // whether the change was animated.
    EXPECT_FALSE(shape->animation(keys::kLineWidth));
    EXPECT_TRUE(shape->animation(keys::kStrokeEnd));
}

TEST_F(StrokeMaskTest, PathsOfTheSameElementsAnimatePointByPoint) {
    auto shape = ShapeLayer::create();
    BezierPath a, b;
    // Both paths are a move and a line, so each point has a partner to interpolate with; the
    // line's end goes from (10, 0) to (30, 10) and is (20, 5) half way.
    a.moveTo({0, 0});
    a.lineTo({10, 0});
    b.moveTo({0, 10});
    b.lineTo({30, 10});
    shape->setPath(a);
    Transaction::begin();
    Transaction::setAnimationDuration(1);
    Transaction::setAnimationCurve(Curve::Linear);
    shape->setPath(b);
    Transaction::commit();
    advance(500ms);
    auto p = shape->presentationPath();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->elements()[1].points[0], (Point{20, 5}));
    EXPECT_EQ(*shape->path(), b);
}

TEST_F(StrokeMaskTest, DiscreteKeyFramesHoldEachValueUntilTheNextKeyTime) {
    auto layer = Layer::create();
    auto a = std::make_shared<KeyframeAnimation>();
    a->keyPath = keys::kContentsRect;
    a->calculationMode = KeyframeAnimation::CalculationMode::Discrete;
    a->duration = 1;
    for (int i = 0; i < 4; ++i) a->values.push_back({i / 4.0, 0, 0.25, 1});
    // One key time more than there are values: value i shows from keyTimes[i] up to keyTimes[i +
    // 1], so the last frame lasts until 1.
    a->keyTimes = {0, 0.25, 0.5, 0.75, 1};
    layer->addAnimation(a, "frames");
    struct Case {
        int ms;
        double x;
    } cases[] = {{0, 0}, {240, 0}, {260, 0.25}, {500, 0.5}, {990, 0.75}};
    int at = 0;
    for (const auto& c : cases) {
        // The cases give times since the start, so the clock moves by the difference: 240 to 260
        // advances 20 ms and crosses the key time at 250.
        clock().advance(std::chrono::milliseconds(c.ms - at));
        at = c.ms;
        EXPECT_DOUBLE_EQ(layer->presentation().contentsRect.origin.x, c.x) << c.ms;
    }
}

TEST_F(StrokeMaskTest, ContentsRectShowsOneFrameOfASheet) {
    // A sheet of two frames: red then blue.
    Surface sheet = Surface::make(8, 4, 0xFFFF0000);
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) sheet.pixels[size_t(y * 8 + x)] = 0xFF0000FF;
    auto v = View::create({0, 0, 10, 10});
    v->layer()->setContents(Image::fromSurface(sheet, 1));
    // The rectangle is in fractions of the image: x from 0.5 for a width of 0.5 of 8 pixels picks
    // columns 4 to 7, the blue frame.
    v->layer()->setContentsRect({0.5, 0, 0.5, 1});
    auto s = renderView(*v, {.scale = 1});
    ASSERT_TRUE(s);
    EXPECT_GT(blue(*s, 5, 5), 200);
    EXPECT_LT(red(*s, 5, 5), 50);
    v->layer()->setContentsRect({0, 0, 0.5, 1});
    s = renderView(*v, {.scale = 1});
    EXPECT_GT(red(*s, 5, 5), 200);
}

TEST_F(StrokeMaskTest, PartialStrokesAndRoundCaps) {
    auto v = View::create({0, 0, 40, 10});
    auto shape = ShapeLayer::create();
    shape->setFrame({0, 0, 40, 10});
    BezierPath line;
    line.moveTo({0, 5});
    line.lineTo({40, 5});
    shape->setPath(line);
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(Color::rgb(1, 0, 0));
    shape->setLineWidth(4);
    shape->setStrokeEnd(0.5);
    v->layer()->addSublayer(shape);
    // Rendering the set values rather than the presented ones keeps any animation started by the
    // setters out of the picture.
    auto s = renderView(*v, {.scale = 1, .presentation = false});
    ASSERT_TRUE(s);
    EXPECT_GT(red(*s, 10, 5), 200);
    EXPECT_EQ(alpha(*s, 30, 5), 0);
    EXPECT_EQ(alpha(*s, 21, 5), 0);  // butt caps end at the line's end
    shape->setLineCap(LineCap::Round);
    s = renderView(*v, {.scale = 1, .presentation = false});
    // The cap adds a half circle of radius 2, half of the line width, so it reaches to about x =
    // 22.
    EXPECT_GT(alpha(*s, 20, 5), 100);  // a round cap reaches past it
}

TEST_F(StrokeMaskTest, AMaskLetsThroughOnlyWhereItIsOpaque) {
    auto v = View::create({0, 0, 20, 20});
    auto gradient = GradientLayer::create();
    gradient->setFrame({0, 0, 20, 20});
    gradient->setColors({Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)});
    auto mask = ShapeLayer::create();
    mask->setFrame({0, 0, 20, 20});
    mask->setPath(BezierPath::rect({0, 0, 10, 20}));
    mask->setFillColor(Color::whiteColor());
    gradient->setMask(mask);
    v->layer()->addSublayer(gradient);
    auto s = renderView(*v, {.scale = 1});
    ASSERT_TRUE(s);
    // Top to bottom: red above, blue below; only the left half shows.
    EXPECT_GT(red(*s, 5, 1), 200);
    EXPECT_GT(blue(*s, 5, 18), 200);
    EXPECT_EQ(alpha(*s, 15, 10), 0);
    // A mask belongs to the layer it masks and is not placed in the layer tree.
    EXPECT_TRUE(mask->superlayer() == nullptr);
}

TEST_F(StrokeMaskTest, ColorBurnDarkensWhatLiesBelow) {
    auto v = View::create({0, 0, 10, 10});
    v->setBackgroundColor(Color::rgb(0.5, 0.5, 0.5));
    auto top = Layer::create();
    top->setFrame({0, 0, 10, 10});
    top->setBackgroundColor(Color::rgb(0.5, 0.5, 0.5));
    top->setCompositingFilter(kColorBurnBlendMode);
    v->layer()->addSublayer(top);
    auto s = renderView(*v, {.scale = 1});
    ASSERT_TRUE(s);
    // Colour burn gives 1 - (1 - 0.5) / 0.5 = 0, while simply covering the view would leave the
    // grey at about 128.
    EXPECT_LT(red(*s, 5, 5), 100);
}

TEST_F(StrokeMaskTest, ArcsSweepByTheirDirection) {
    BezierPath cw;
    cw.addArc({0, 0}, 10, 0, M_PI / 2, false);
    // A move to the start and one curve for each quarter turn; points[2] is the end point of a
    // curve.
    EXPECT_EQ(cw.elements().size(), 2u);
    EXPECT_NEAR(cw.elements()[1].points[2].x, 0, 1e-9);
    EXPECT_NEAR(cw.elements()[1].points[2].y, 10, 1e-9);  // growing angles: downwards on screen
    BezierPath ccw;
    ccw.addArc({0, 0}, 10, 0, M_PI / 2, true);
    // The same end angles the other way round cover 270 degrees: a move and three curves, ending
    // at the same point (0, 10).
    EXPECT_EQ(ccw.elements().size(), 4u);  // three quarters the other way
    EXPECT_NEAR(ccw.elements().back().points[2].y, 10, 1e-9);
    BezierPath full;
    full.addArc({0, 0}, 10, -M_PI / 2, -M_PI / 2 + 2 * M_PI, false);
    EXPECT_EQ(full.elements().size(), 5u);
    EXPECT_NEAR(full.bounds().width(), 20, 0.1);
    BezierPath back;
    back.addArc({0, 0}, 10, -M_PI / 2, -M_PI / 2 + 2 * M_PI, true);  // a whole turn the other way
    EXPECT_EQ(back.elements().size(), 5u);
    // From the top, (0, -10), the first quarter the other way ends at the left, (-10, 0).
    EXPECT_NEAR(back.elements()[1].points[2].x, -10, 1e-9);
}

TEST_F(StrokeMaskTest, ConstraintLayoutTakesAViewsIntrinsicSizeUnlessConstrained) {
    auto host = View::create({0, 0, 200, 200});
    auto v = View::create();
    host->addSubview(v);
    // The layout is to come from the constraints below, so the view's own frame must not be turned
    // into constraints that compete with them.
    setTranslatesAutoresizingMaskIntoConstraints(v, false);
    setIntrinsicSizeRule(v, {[] { return Size{30, 20}; }, 750, 750});
    addConstraint(host, LayoutConstraint::create(v, LayoutAttribute::Left, LayoutRelation::Equal, host,
                                                 LayoutAttribute::Left, 1, 5));
    addConstraint(host, LayoutConstraint::create(v, LayoutAttribute::Top, LayoutRelation::Equal, host,
                                                 LayoutAttribute::Top, 1, 5));
    host->setNeedsLayout();
    host->layoutIfNeeded();
    // Only left and top are constrained; the width and height come from the rule's 30 x 20.
    EXPECT_EQ(v->frame(), Rect(5, 5, 30, 20));
    EXPECT_EQ(intrinsicContentSize(*v), (Size{30, 20}));
    // A required width wins; the height keeps its intrinsic value.
    addConstraint(host, LayoutConstraint::create(v, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                 LayoutAttribute::NotAnAttribute, 1, 50));
    host->setNeedsLayout();
    host->layoutIfNeeded();
    EXPECT_EQ(v->frame(), Rect(5, 5, 50, 20));
    setIntrinsicSizeRule(v, {});
    // An empty rule removes the size, and -1 in both directions stands for having none.
    EXPECT_EQ(intrinsicContentSize(*v), (Size{-1, -1}));
}

}  // namespace
}  // namespace kestros::ui
