// Paragraph styles of attributed text (line-height multiple, spacing between paragraphs) and the
// cap height of the fonts' metrics, checked against what the renderer inks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"

namespace kestros::ui {
namespace {

class ParagraphStyleTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(text::checkFonts().ok()) << text::checkFonts().error().description();
    }
    static TextAttributes styled(double multiple, double spacing) {
        TextAttributes a;
        a.paragraphStyle = ParagraphStyle{multiple, spacing};
        return a;
    }
    const Font font = Font::system(12);
    const double natural = text::metrics(Font::system(12)).lineHeight();
};

TEST_F(ParagraphStyleTest, SpacingSeparatesParagraphsButNotTheLinesOfOne) {
    text::LayoutOptions o;
    o.font = font;
    o.maxWidth = text::advance("Harbour", font) + 1;  // "Harbour ferry" wraps into two lines
    auto l = text::layout(AttributedString("Harbour ferry\nDeparts", styled(0, 8)), o);
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_DOUBLE_EQ(l.lines[1].top, natural) << "a wrapped line follows its paragraph's first at once";
    EXPECT_DOUBLE_EQ(l.lines[2].top, 2 * natural + 8);
    EXPECT_DOUBLE_EQ(l.size.height, 3 * natural + 8) << "no spacing after the last paragraph";

    auto plain = text::layout(AttributedString("Harbour ferry\nDeparts"), o);
    EXPECT_DOUBLE_EQ(plain.size.height, 3 * natural);
}

TEST_F(ParagraphStyleTest, TheMultipleScalesEveryLineAndMovesItsBaselineDown) {
    struct Case {
        const char* name;
        double multiple;
        double height;  // of each line
    } cases[] = {
        {"natural", 0, 1},
        {"one and a half", 1.5, 1.5},
        {"tighter", 0.8, 0.8},
    };
    const double ascent = text::metrics(font).ascent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        text::LayoutOptions o;
        o.font = font;
        auto l = text::layout(AttributedString("Ferry\nQuay", styled(c.multiple, 0)), o);
        ASSERT_EQ(l.lines.size(), 2u);
        const double h = natural * c.height;
        EXPECT_NEAR(l.lines[0].height, h, 1e-9);
        EXPECT_NEAR(l.lines[0].baseline, h - natural + ascent, 1e-9) << "the difference goes above the glyphs";
        EXPECT_NEAR(l.lines[1].top, h, 1e-9);
        EXPECT_NEAR(l.lines[1].baseline, 2 * h - natural + ascent, 1e-9);
        EXPECT_NEAR(l.size.height, 2 * h, 1e-9);
    }
}

TEST_F(ParagraphStyleTest, AParagraphTakesTheStyleOfItsFirstRun) {
    AttributedString s;
    s.append("Tide", styled(0, 6));
    s.append(" tables\nPier", {});  // the second paragraph starts in a run without a style
    s.append("\nDock", styled(0, 20));  // this run starts with the line feed: it styles "Dock" only
    text::LayoutOptions o;
    o.font = font;
    o.paragraphStyle = ParagraphStyle{0, 3};  // for the paragraph without one of its own
    auto l = text::layout(s, o);
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_DOUBLE_EQ(l.lines[1].top, natural + 6);
    EXPECT_DOUBLE_EQ(l.lines[2].top, 2 * natural + 6 + 3);
}

TEST_F(ParagraphStyleTest, ValuesFromOutsideThatMakeNoSenseCountAsNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (auto [multiple, spacing] : {std::pair{nan, nan}, {-2.0, -30.0}, {inf, inf}, {0.0, -inf}}) {
        text::LayoutOptions o;
        o.font = font;
        auto l = text::layout(AttributedString("Ferry\nQuay", styled(multiple, spacing)), o);
        ASSERT_EQ(l.lines.size(), 2u);
        EXPECT_DOUBLE_EQ(l.size.height, 2 * natural) << multiple << " " << spacing;
    }
}

TEST_F(ParagraphStyleTest, TheCapHeightIsWhereTheDrawnCapitalsEnd) {
    for (Font f : {Font::system(40), Font::system(30, FontWeight::Bold)}) {
        SCOPED_TRACE(f.size);
        const auto m = text::metrics(f);
        EXPECT_GT(m.capHeight, 0.5 * m.ascent);
        EXPECT_LT(m.capHeight, m.ascent);
        EXPECT_NEAR(text::metrics(f.withSize(f.size * 2)).capHeight, 2 * m.capHeight, 1e-9);

        auto root = View::create({0, 0, 200, 80});
        root->setBackgroundColor(Color::whiteColor());
        auto label = Label::create({10, 5, 0, 0}, "HEN");
        label->setFont(f);
        label->setTextColor(Color::black());
        label->sizeToFit();
        root->addSubview(label);
        RenderOptions o;
        o.scale = 2;
        auto s = renderView(*root, o);
        ASSERT_TRUE(s.ok());
        int top = -1;
        for (int y = 0; y < s->height && top < 0; ++y)
            for (int x = 0; x < s->width; ++x)
                if ((s->at(x, y) & 0xFF) < 128) {
                    top = y;
                    break;
                }
        ASSERT_GE(top, 0);
        const double baseline = label->frame().minY() + label->firstBaseline();
        EXPECT_NEAR(top / 2.0, baseline - m.capHeight, 0.75);
    }
}

}  // namespace
}  // namespace kestros::ui
