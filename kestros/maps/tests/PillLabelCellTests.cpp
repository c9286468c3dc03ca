#include <gtest/gtest.h>

#include <string>

#include "kestros/maps/PlaceCard.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"

namespace kestros::maps {
namespace {

class PillLabelCellTest : public kestros::testing::DeviceTest {};

// A title that would be cut is tried with tight letter spacing first, whether it may have one
// line or several; one that fits, an unlimited one and a cell that does not tighten keep their
// spacing.
TEST_F(PillLabelCellTest, AnOverflowingTitleIsTightenedBeforeItIsCutOnOneLineOrSeveral) {
    const std::string twoWords = "Coffee Houses";
    const std::string long_ = "Vegetarian and Vegan Restaurants, Cafes and Bakeries with Terraces";
    struct Case {
        const char* name;
        std::string text;
        int lines;
        double width;
        bool tightens;
        double spacing;
    } cases[] = {
        {"one line that fits", "Cafes", 1, 156, true, 0},
        {"one line too wide", long_, 1, 156, true, -0.5},
        {"two lines that fit", twoWords, 2, 156, true, 0},
        {"two lines that the text overruns", long_, 2, 156, true, -0.5},
        {"attributed, two lines overrun", long_, 2, 156, true, -0.5},
        {"no line limit", long_, 0, 156, true, 0},
        {"not asked to tighten", long_, 2, 156, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = PillLabelCell::create("Cell");
        cell->setTightensTitleBeforeTruncating(c.tightens);
        cell->titleLabel()->setNumberOfLines(c.lines);
        cell->titleLabel()->setFont(ui::Font::system(16));
        if (std::string(c.name).starts_with("attributed"))
            cell->titleLabel()->setAttributedText(ui::AttributedString(c.text));
        else
            cell->titleLabel()->setText(c.text);
        cell->setFrame(ui::Rect{0, 0, c.width, 60});
        cell->layoutSubviews();
        EXPECT_DOUBLE_EQ(cell->titleLabel()->letterSpacing(), c.spacing);
        EXPECT_EQ(cell->titleLabel()->numberOfLines(), c.lines) << "the title keeps its line limit";
        // Laid out again once the text fits, the title is back at its normal spacing.
        cell->titleLabel()->setText("Cafes");
        cell->layoutSubviews();
        EXPECT_DOUBLE_EQ(cell->titleLabel()->letterSpacing(), 0);
    }
}

}  // namespace
}  // namespace kestros::maps
