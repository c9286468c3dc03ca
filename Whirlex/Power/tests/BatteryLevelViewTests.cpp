// The battery ring and the battery gauge: their colour switch, arcs in sixtieths, clamping,
// sizing by diameter and the percentage label's kerning.

#include <gtest/gtest.h>

#include <cmath>

#include "Whirlex/Power/WLXBatteryLevelViews.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"

namespace {

using namespace whirlex;
namespace ui = kestros::ui;

// Three colours that differ from one another, so a comparison tells which setter's value was
// drawn.
const ui::Color kLow = ui::Color::rgb(1, 0, 0), kRegular = ui::Color::rgb(0, 1, 0), kGutter = ui::Color::white(0.198);

class BatteryLevelViewTest : public kestros::testing::DeviceTest {
protected:
    // The device variant and the percent format are set outside any one view, so they are put back
    // here, where it happens even after a failed assertion. Otherwise a compact screen or a
    // leading percent sign would carry over into the next test.
    void TearDown() override {
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        WLXBatteryLevelView::setPercentFormatForTests("%", false);
        DeviceTest::TearDown();
    }
    std::shared_ptr<WLXBatteryLevelRingView> ring() {
        auto v = WLXBatteryLevelRingView::create({0, 0, 60, 60});
        v->setGutterColor(kGutter);
        v->setLowBatteryLevelRingColor(kLow);
        v->setRegularBatteryLevelRingColor(kRegular);
        v->setLowBatteryThreshold(0.2f);
        v->setRingWidth(10);
        return v;
    }
};

// The middle case sits exactly on the threshold: level and threshold are both 0.2f, so they
// compare equal, and the regular colour shows that the comparison is strict.
TEST_F(BatteryLevelViewTest, TheRingTakesTheLowColourOnlyBelowTheThreshold) {
    struct Case {
        float level;
        ui::Color color;
    } cases[] = {{0.1f, kLow}, {0.2f, kRegular}, {0.75f, kRegular}};
    for (const auto& c : cases) {
        auto v = ring();
        v->setBatteryLevel(c.level);
        v->layoutIfNeeded();
        // An assertion rather than an expectation, because the next lines index both strokes: the
        // gutter comes first and the level arc is drawn over it.
        ASSERT_EQ(v->lastDrawing().size(), 2u);
        const auto& gutter = v->lastDrawing()[0];
        const auto& arc = v->lastDrawing()[1];
        EXPECT_EQ(gutter.color, kGutter);
        EXPECT_DOUBLE_EQ(gutter.endAngle - gutter.startAngle, 2 * M_PI);
        EXPECT_EQ(arc.color, c.color) << c.level;
        EXPECT_DOUBLE_EQ(arc.startAngle, -M_PI / 2);
        // The arc starts at twelve o'clock, a quarter turn before angle zero. Level 0.75 gives
        // 1.5π − 0.5π, an end angle of π. The tolerance covers the float level.
        EXPECT_NEAR(arc.endAngle, c.level * 2 * M_PI - M_PI / 2, 1e-6);
        // The stroke is centred on its radius: half of 60 less half the ring width of 10 gives 25,
        // so the outer edge just reaches the bounds at 30.
        EXPECT_DOUBLE_EQ(arc.radius, 25);
        EXPECT_DOUBLE_EQ(arc.lineWidth, 10);
        EXPECT_TRUE(v->layer()->contents());
    }
}

TEST_F(BatteryLevelViewTest, TheRingRedrawsOnlyForARealChange) {
    auto v = ring();
    v->setBatteryLevel(0.5f);
    const int asked = v->redrawRequests();
    // Neighbouring floats just above 0.5 lie about 6e-8 apart, so in float arithmetic adding 1e-8
    // gives 0.5 again.
    v->setBatteryLevel(0.5f + 1e-8f);
    v->setGutterColor(kGutter);
    v->setRingWidth(10);
    EXPECT_EQ(v->redrawRequests(), asked);
    v->setBatteryLevel(0.51f);
    v->setGutterColor(ui::Color::white(0.5));
    // One request for the level and one for the gutter: each real change asks for itself, even
    // with no layout between them.
    EXPECT_EQ(v->redrawRequests(), asked + 2);
}

TEST_F(BatteryLevelViewTest, TheGaugeClampsItsLevelAndDrawsTheArcInSixtieths) {
    auto v = WLXBatteryLevelView::create({0, 0, 90, 90}, 0.001f);
    // Level 0.001 is 0.06 of a sixtieth and still draws a whole one, so a nearly empty battery
    // shows a mark while its label reads 0%.
    EXPECT_NEAR(v->levelArc().endAngle - v->levelArc().startAngle, 2 * M_PI / 60, 1e-9) << "at least one sixtieth";
    EXPECT_DOUBLE_EQ(v->levelArc().startAngle, 3 * M_PI / 2);
    EXPECT_EQ(v->valueLabel()->attributedText()->string(), "0%");
    v->setLevel(1.7f);
    EXPECT_EQ(v->level(), 1.0f);
    EXPECT_NEAR(v->levelArc().endAngle - v->levelArc().startAngle, 2 * M_PI, 1e-9);
    v->setLevel(-0.2f);
    EXPECT_EQ(v->level(), 0.0f);
    // Only a level of exactly zero, here reached by clamping −0.2, draws no arc; the minimum of
    // one sixtieth does not apply to it.
    EXPECT_DOUBLE_EQ(v->levelArc().endAngle, v->levelArc().startAngle);
    v->setLevel(0.42f);
    EXPECT_EQ(v->valueLabel()->attributedText()->string(), "42%");
    // 0.42 × 60 is 25.2, which is rounded up to 26 sixtieths.
    EXPECT_NEAR(v->levelArc().endAngle - v->levelArc().startAngle, 26.0 / 60 * 2 * M_PI, 1e-9);
    EXPECT_DOUBLE_EQ(v->radius(), 45);
    EXPECT_DOUBLE_EQ(v->lineWidth(), 7);  // 6.75 to the half pixel
    // The radius less half the line width: 45 − 3.5.
    EXPECT_DOUBLE_EQ(v->innerRadius(), 41.5);
    EXPECT_TRUE(v->image());
}

TEST_F(BatteryLevelViewTest, TheDiscFadesWithTheDiameterOnACompactDevice) {
    // The variant has to be set before the views are created, since the sizes and the disc colour
    // checked below come from views built on the compact screen.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    auto small = WLXBatteryLevelView::create({0, 0, 40, 40}, 0.5f);
    EXPECT_TRUE(small->isCompactDevice());
    EXPECT_NEAR(small->discFill().alpha, 1, 1e-9);
    EXPECT_NEAR(small->discFill().red, 43.0 / 255, 1e-9);
    EXPECT_DOUBLE_EQ(small->valueFont().size, 14.5);
    auto large = WLXBatteryLevelView::create({0, 0, 86, 86}, 0.5f);
    EXPECT_NEAR(large->discFill().alpha, 0, 1e-9);
    EXPECT_DOUBLE_EQ(large->valueFont().size, 24);
    EXPECT_DOUBLE_EQ(large->percentFont().size, 13);  // 13.2 to the half pixel
    // Beyond the curve's points the disc stays a colour: none above, fully dark below.
    EXPECT_EQ(WLXBatteryLevelView::create({0, 0, 120, 120}, 0.5f)->discFill().alpha, 0);
    EXPECT_EQ(WLXBatteryLevelView::create({0, 0, 30, 30}, 0.5f)->discFill().alpha, 1);
}

TEST_F(BatteryLevelViewTest, TheLabelsKerningFollowsWhereThePercentSymbolStands) {
    // 90 points on the larger device: font 27, number kerning -0.02, percent kerning 0.04.
    auto after = WLXBatteryLevelView::create({0, 0, 90, 90}, 0.42f);
    auto runs = after->valueLabel()->attributedText()->runs();
    // The digits arrive as separate runs because a kern applies to the gap after its character:
    // the gap between the digits is tightened by 0.54 points, the one before the percent sign
    // widened by 1.08.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "4");
    EXPECT_NEAR(*runs[0].attributes.kern, 27 * -0.02, 1e-9);
    EXPECT_EQ(runs[1].text, "2");
    EXPECT_NEAR(*runs[1].attributes.kern, 27 * 0.04, 1e-9);
    EXPECT_EQ(runs[2].text, "%");
    EXPECT_EQ(runs[2].attributes.font->size, after->percentFont().size);

    WLXBatteryLevelView::setPercentFormatForTests("%", true);
    auto before = WLXBatteryLevelView::create({0, 0, 90, 90}, 0.42f);
    runs = before->valueLabel()->attributedText()->runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "%");
    EXPECT_NEAR(*runs[0].attributes.kern, 27 * 0.04, 1e-9);
    EXPECT_EQ(runs[1].text, "4");
    EXPECT_NEAR(*runs[1].attributes.kern, 27 * -0.02, 1e-9);
    EXPECT_EQ(runs[2].text, "2");
    // The last digit has nothing after it, so it carries no kern at all, not a kern of zero.
    EXPECT_FALSE(runs[2].attributes.kern);

    // One digit: no digit kerning, only the first part's.
    WLXBatteryLevelView::setPercentFormatForTests("%", false);
    auto one = WLXBatteryLevelView::create({0, 0, 90, 90}, 0.05f);
    runs = one->valueLabel()->attributedText()->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "5");
    EXPECT_NEAR(*runs[0].attributes.kern, 27 * 0.04, 1e-9);
}

}  // namespace
