// The summary's cells: row heights on both displays, the goal row growing with its text, the
// date row's small-capital markers and its layout only on a new date, the metric row's fonts
// (shrinking, the unit's font, right to left) and the ring row's frame and animation.

#include <gtest/gtest.h>

#include "Stridelo/Summary/SRLSummaryButtonTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryColoredDetailTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryCompletionRingTableViewCell.h"
#include "Stridelo/Summary/SRLSummaryGoalTableViewCell.h"
#include "Stridelo/Summary/SRLSummarySessionDateTimeTableViewCell.h"
#include "Stridelo/Summary/tests/SummaryTestSupport.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using kestros::fitness::MetricColors;
using kestros::ui::Color;
using kestros::ui::DeviceVariant;
using kestros::ui::Rect;

// Adds the choice of display to the shared fixture. The variant belongs to the one main screen, so
// it outlives the cell it was set for. The date row's test expects the numbers of the regular
// display without choosing it, and so depends on that variant being in force when it starts.
class SummaryCellsTest : public summarytest::SummaryTest {
protected:
    void useVariant(DeviceVariant v) { kestros::ui::Screen::main().setVariant(v); }
};

TEST_F(SummaryCellsTest, RowHeightsFollowTheDisplay) {
    // One line per display: the row heights in the order they are checked, with button as the
    // height of the button inside its row. The rest of a button row is margin: on the compact
    // display 45.5 - 37.5 = 8 for save, 67 - 37.5 = 29.5 for discard and 49.5 - 37.5 = 12 for
    // done.
    struct Case {
        DeviceVariant variant;
        double date, dateWithWeather, save, discard, done, button, metric, ring;
    } cases[] = {
        {DeviceVariant::Compact, 39.5, 54.5, 45.5, 67, 49.5, 37.5, 49.0, 100.5},
        {DeviceVariant::Regular, 45.5, 62.5, 52.5, 77, 57, 43, 56.0, 116.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        // Comes before the heights are asked for and the cells are made, since both take their
        // numbers from the display in force at that moment.
        useVariant(c.variant);
        EXPECT_DOUBLE_EQ(SRLSummarySessionDateTimeTableViewCell::rowHeightWithShouldShowWeather(false), c.date);
        EXPECT_DOUBLE_EQ(SRLSummarySessionDateTimeTableViewCell::rowHeightWithShouldShowWeather(true), c.dateWithWeather);
        EXPECT_DOUBLE_EQ(SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(0), c.save);
        EXPECT_DOUBLE_EQ(SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(1), c.discard);
        EXPECT_DOUBLE_EQ(SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(2), c.done);
        EXPECT_DOUBLE_EQ(SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(std::nullopt), c.metric);
        EXPECT_DOUBLE_EQ(SRLSummaryCompletionRingTableViewCell::rowHeight(), c.ring);
        // Every button keeps its height, whatever its margins.
        for (int64_t kind : {0, 1, 2}) {
            auto cell = SRLSummaryButtonTableViewCell::create("save", "Save", kind);
            // The frame has the row's own height for this kind, so the button's height is checked
            // under the margins it gets in the table.
            cell->setFrame({0, 0, 156, SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(kind)});
            cell->layoutIfNeeded();
            EXPECT_DOUBLE_EQ(cell->button()->frame().height(), c.button);
            // 1 point free at the left and right: 156 - 2 = 154.
            EXPECT_DOUBLE_EQ(cell->button()->frame().origin.x, 1);
            EXPECT_DOUBLE_EQ(cell->button()->frame().width(), 154);
        }
    }
}

TEST_F(SummaryCellsTest, ButtonIsRoundedBlackTitledAndSitsSlightlyHigh) {
    auto cell = SRLSummaryButtonTableViewCell::create("discard", "Discard", 1);
    EXPECT_EQ(cell->button()->title(), "Discard");
    EXPECT_EQ(cell->button()->titleColor(), Color::black());
    EXPECT_EQ(cell->button()->cornerRadius(), 5);
    EXPECT_TRUE(cell->button()->clipsToBounds());
    // A negative top inset moves the title up inside the button; the frame itself is checked
    // further down.
    EXPECT_EQ(cell->button()->contentEdgeInsets().top, -1);
    // 77 is the height of the discard row on the regular display. With the button 43 high and its
    // top at 4.5, 29.5 points stay free below it, so it sits well above the middle of the row.
    cell->setFrame({0, 0, 156, 77});
    cell->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cell->button()->frame().origin.y, 4.5);
}

TEST_F(SummaryCellsTest, LongGoalTextGrowsTheRowAndTheCompletionLineFollows) {
    useVariant(DeviceVariant::Compact);
    const Rect table{0, 0, 136, 170};
    const std::string one = "Run";
    // Words added until the text needs three lines at 19 pt in the row's width.
    std::string three = "Outdoor";
    // Each turn lays out the text so far in a new cell and stops before adding a word once there
    // are three lines, so the result is the shortest of these texts that needs three. Fonts decide
    // where that is, which is why no fixed text is used. The last word is added without a probe
    // after it; the assertion on the line count below covers that case.
    for (const char* word : {"Running", "with", "a", "goal", "of", "five", "kilometres", "along", "the", "lake"}) {
        auto probe = SRLSummaryGoalTableViewCell::create("goal", MetricColors::distanceColors());
        probe->setWorkoutDescription(three, 1, false);
        probe->setFrame({0, 0, 136, 200});
        probe->layoutIfNeeded();
        if (probe->goalLabel()->textLayout()->lines.size() >= 3) break;
        three += std::string(" ") + word;
    }
    // The static height is computed from the text and the table's rectangle alone, without a cell.
    // The cell made next is laid out at that height, which ties the two ways of measuring
    // together.
    const double h1 = SRLSummaryGoalTableViewCell::rowHeightWithWorkoutDescription(one, table, 1.05, false);
    const double h3 = SRLSummaryGoalTableViewCell::rowHeightWithWorkoutDescription(three, table, 1.05, false);
    auto measure = SRLSummaryGoalTableViewCell::create("goal", MetricColors::distanceColors());
    measure->setWorkoutDescription(three, 1.05, false);
    measure->setFrame({0, 0, 136, h3});
    measure->layoutIfNeeded();
    const auto& goal = measure->goalLabel();
    ASSERT_EQ(goal->textLayout()->lines.size(), 3u) << "the text needs three lines at 19 pt";
    // Taken from the layout rather than from a constant, so the expected heights below hold for
    // whatever line height the font has.
    const double lineDistance = goal->textLayout()->lines[1].baseline - goal->textLayout()->lines[0].baseline;
    // Three lines against one: the row grows by exactly two line distances, and the margins above
    // and below stay the same.
    EXPECT_NEAR(h3 - h1, 2 * lineDistance, 1e-9);
    EXPECT_NEAR(goal->frame().origin.y + goal->firstBaseline(), 16.5, 0.25) << "first baseline at 16.5, pixel-rounded";
    // First baseline plus the space below the last one, 34.5 in all; a single line adds no line
    // distance.
    EXPECT_DOUBLE_EQ(h1, 16.5 + 0 + 18);

    // With the completion line: it sits 20 below the goal's last baseline.
    auto cell = SRLSummaryGoalTableViewCell::create("goal", MetricColors::distanceColors());
    cell->setWorkoutDescription(three, 1.05, true);
    const double hc = SRLSummaryGoalTableViewCell::rowHeightWithWorkoutDescription(three, table, 1.05, true);
    cell->setFrame({0, 0, 136, hc});
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->percentageLabel()->text(), "105% complete");
    EXPECT_FALSE(cell->percentageLabel()->isHidden());
    const double goalLast = cell->goalLabel()->frame().origin.y + cell->goalLabel()->lastBaseline();
    const double percentFirst = cell->percentageLabel()->frame().origin.y + cell->percentageLabel()->firstBaseline();
    // Both baselines may be off by 0.25 from rounding, so their distance may be off by 0.5.
    EXPECT_NEAR(percentFirst - goalLast, 20, 0.5);
    // First baseline, two line distances, 20 down to the completion line and 17 below it. Against
    // the row without that line, 20 + 17 takes the place of 18, so the row is 19 higher.
    EXPECT_NEAR(hc, 16.5 + 2 * lineDistance + 20 + 0 + 17, 1e-9);
    EXPECT_EQ(cell->goalLabel()->textColor(), MetricColors::distanceColors()->nonGradientTextColor);
    // The divider's top is 1 above the row's bottom, and it starts and ends 6 in from the sides:
    // 136 - 12 = 124.
    EXPECT_DOUBLE_EQ(cell->lineView()->frame().origin.y, hc - 1);
    EXPECT_DOUBLE_EQ(cell->lineView()->frame().width(), 124);

    // Flag off: hidden although it still holds the old text.
    cell->setWorkoutDescription(three, 1.05, false);
    cell->layoutIfNeeded();
    EXPECT_TRUE(cell->percentageLabel()->isHidden());
    EXPECT_EQ(cell->percentageLabel()->text(), "105% complete");
}

TEST_F(SummaryCellsTest, DateRowLaysOutOnlyForANewDateAndMarksBothAfternoonTimes) {
    auto cell = SRLSummarySessionDateTimeTableViewCell::create("dateTime");
    // The height of the date row with weather on the regular display. The divider's place at the
    // end of the test follows from it: 62.5 - 1 = 61.5.
    cell->setFrame({0, 0, 156, 62.5});
    cell->setDateStringWithDate(summarytest::kJune1At1405);
    cell->layoutIfNeeded();
    EXPECT_FALSE(cell->dateLabel()->text().empty());
    // The short style writes the year with two digits, as in "6/1/26", so four digits show that a
    // longer style was found to fit.
    EXPECT_NE(cell->dateLabel()->text().find("2026"), std::string::npos) << cell->dateLabel()->text();
    // The room for the date is the cell's width less 7.5 on both sides, 141 points.
    EXPECT_LE(kestros::ui::text::advance(cell->dateLabel()->text(), cell->labelFont()), 156 - 15);
    // The layout above has cleared the cell's flag, so the flag can be set here only by the
    // setter, and the same date has to leave it alone.
    cell->setDateStringWithDate(summarytest::kJune1At1405);
    EXPECT_FALSE(cell->needsLayout()) << "the same date does not lay the cell out again";
    // One day of 86400 seconds later. The layout this asks for is left pending until
    // layoutIfNeeded runs further down, after the time and weather texts are set.
    cell->setDateStringWithDate(summarytest::kJune1At1405 + 86400);
    EXPECT_TRUE(cell->needsLayout());

    cell->setTimeStringWithStartDate(summarytest::kJune1At1405, summarytest::kJune1At1405 + 1800);
    ASSERT_TRUE(cell->timeLabel()->attributedText());
    const auto& text = *cell->timeLabel()->attributedText();
    EXPECT_EQ(text.string(), "2:05PM – 2:35PM");
    // The text falls into four runs, two of them markers. Checking the text of each small-capital
    // run as well as their number rules out a run that takes in a digit or a space.
    int smallCaps = 0;
    for (const auto& run : text.runs()) {
        ASSERT_TRUE(run.attributes.font);
        if (run.attributes.font->smallCapitals) {
            ++smallCaps;
            EXPECT_EQ(run.text, "PM");
        }
    }
    EXPECT_EQ(smallCaps, 2) << "both afternoon markers";

    cell->setWeatherString("Sunny, 18°");
    cell->layoutIfNeeded();
    const double dateBaseline = cell->dateLabel()->frame().origin.y + cell->dateLabel()->firstBaseline();
    const double timeBaseline = cell->timeLabel()->frame().origin.y + cell->timeLabel()->firstBaseline();
    const double weatherBaseline = cell->weatherLabel()->frame().origin.y + cell->weatherLabel()->firstBaseline();
    // The baselines start at 17.5 and go down by 17 for each line, whatever height each label has.
    EXPECT_NEAR(dateBaseline, 17.5, 1e-6);
    EXPECT_NEAR(timeBaseline, 34.5, 1e-6);
    EXPECT_NEAR(weatherBaseline, 51.5, 1e-6);
    EXPECT_DOUBLE_EQ(cell->dateLabel()->frame().origin.x, 7.5);
    EXPECT_EQ(cell->timeLabel()->textColor(), kestros::fitness::systemGrayColor());
    // The separator: 0.5 high, 6 in, the width less 12, its top 1 above the bottom, grey 50/255.
    EXPECT_EQ(cell->lineView()->frame(), (Rect{6, 61.5, 144, 0.5}));
    EXPECT_EQ(cell->lineView()->backgroundColor(), Color::white(50.0 / 255.0));
}

TEST_F(SummaryCellsTest, DateTakesAShorterStyleWhenTheLongOneDoesNotFit) {
    const auto font = kestros::ui::Font::system(13);
    // The call is static and needs no cell. 1000 points leave room for the longest style; at 60
    // points the search runs through all styles and ends at the short one.
    const std::string wide = SRLSummarySessionDateTimeTableViewCell::dateStringFittingWidth(summarytest::kJune1At1405, 1000, font);
    const std::string narrow = SRLSummarySessionDateTimeTableViewCell::dateStringFittingWidth(summarytest::kJune1At1405, 60, font);
    EXPECT_EQ(wide, "Monday, June 1, 2026");
    EXPECT_EQ(narrow, "6/1/26") << "none fits: the short style";
}

TEST_F(SummaryCellsTest, MetricValueFontsShrinkInTenPercentStepsUntilTheyFit) {
    auto cell = SRLSummaryColoredDetailTableViewCell::create("cell3");
    cell->setLayoutRightToLeft(false);
    cell->setTitleString("Total distance");
    EXPECT_EQ(cell->titleLabel()->text(), "TOTAL DISTANCE");
    cell->setDetailString("12345.67", "km", Color::whiteColor());
    EXPECT_EQ(cell->detailString(), "12345.67");
    // The unit is kept in capitals although it was given as "km"; the title above is treated the
    // same way.
    EXPECT_EQ(cell->suffixString(), "KM");
    // A picture 40 wide takes enough from the row to make the value too long at full size, which
    // is what starts the shrinking.
    auto accessory = kestros::ui::View::create({0, 0, 40, 22});
    cell->setCustomAccessoryView(accessory);
    cell->setFrame({0, 0, 156, 56});
    cell->layoutIfNeeded();
    // The row's width less the value's margin, the picture and the picture's margin: 156 - 4.5 -
    // 40 - 6 = 105.5.
    const double room = 156 - 4.5 - 40 - 6.0;
    EXPECT_DOUBLE_EQ(cell->detailLabel()->frame().width(), room);
    EXPECT_LT(cell->detailFont().size, 26.5);
    // Either it fits now, or the value font went below 15 points on the last step.
    const double width = cell->detailLabel()->sizeThatFits({0, 0}).width;
    EXPECT_TRUE(width <= room || cell->detailFont().size < 15.0);
    // The steps are tenths of the size before, in single precision.
    double size = 26.5, suffix = 19;
    // Replays the shrinking from the starting sizes: 26.5, 23.85, 21.465 and so on, until the
    // cell's size is reached. The unit's size takes as many steps from 19, so the two keep their
    // proportion. Rounding to float at each step matters, as the results are compared as doubles;
    // the 1e-9 ends the loop when the sizes are equal.
    while (size > cell->detailFont().size + 1e-9) {
        size = double(float(size * 0.9));
        suffix = double(float(suffix * 0.9));
    }
    EXPECT_DOUBLE_EQ(cell->detailFont().size, size);
    EXPECT_DOUBLE_EQ(cell->suffixFont().size, suffix);
    // The picture stands at the right edge with 6 points beside it, so its left side is at 110.
    EXPECT_DOUBLE_EQ(accessory->frame().origin.x, 156 - 40 - 6.0);
    EXPECT_DOUBLE_EQ(accessory->frame().origin.y, 25.0);
}

TEST_F(SummaryCellsTest, MetricValueTextCarriesTheFontsOfItsParts) {
    auto cell = SRLSummaryColoredDetailTableViewCell::create("cell4");
    const Color orange = Color::rgb(1, 0.6, 0);
    struct Case {
        std::optional<std::string> value, unit;
        std::vector<std::pair<std::string, int>> runs;  // text, 1 value font, 2 unit font, 0 none
    } cases[] = {
        {"0:30:00", std::nullopt, {{"0:30:00", 1}}},
        {"5.25", "km", {{"5.25", 1}, {"KM", 2}}},
        // The unit's font lands on its first occurrence in the whole text.
        {"KM", "km", {{"KM", 2}, {"KM", 0}}},
    };
    // One cell serves all the cases, so each call also has to replace the text and the fonts left
    // by the case before.
    for (const auto& c : cases) {
        cell->setDetailString(c.value, c.unit, orange);
        const auto& text = *cell->detailLabel()->attributedText();
        // An assertion rather than an expectation, since the loop below reads both lists with the
        // same index. The expected runs also show that value and unit are joined without a space.
        ASSERT_EQ(text.runs().size(), c.runs.size()) << text.string();
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const auto& run = text.runs()[i];
            EXPECT_EQ(run.text, c.runs[i].first);
            // The colour covers the whole text, including a run that has no font of its own.
            EXPECT_EQ(run.attributes.color, orange);
            const std::optional<kestros::ui::Font> expected =
                c.runs[i].second == 1   ? std::optional(cell->detailFont())
                : c.runs[i].second == 2 ? std::optional(cell->suffixFont())
                                        : std::nullopt;
            EXPECT_EQ(run.attributes.font, expected);
        }
    }
}

TEST_F(SummaryCellsTest, RightToLeftPlacesFromTheRightAndDoesNotShrinkForThePicture) {
    auto cell = SRLSummaryColoredDetailTableViewCell::create("cell5");
    cell->setLayoutRightToLeft(true);
    cell->setTitleString("Active");
    cell->setDetailString("312", "kcal", Color::whiteColor());
    auto accessory = kestros::ui::View::create({0, 0, 22, 22});
    cell->setCustomAccessoryView(accessory);
    cell->setFrame({0, 0, 156, 56});
    cell->layoutIfNeeded();
    // Mirrored: the picture now has its 6 points at the left edge, where left to right a 22-point
    // picture would start at 156 - 22 - 6 = 128.
    EXPECT_DOUBLE_EQ(accessory->frame().origin.x, 6.0);
    const auto t = cell->titleLabel()->frame();
    // The right edges are checked instead of the origins, because the labels are placed from the
    // right and their widths depend on the text. The title keeps 6 points free and the value 4.5,
    // the same margins as left to right.
    EXPECT_NEAR(t.origin.x + t.width(), 156 - 6.0, 1e-9);
    const auto d = cell->detailLabel()->frame();
    EXPECT_NEAR(d.origin.x + d.width(), 156 - 4.5, 1e-9);
    // Still the starting size: with the picture in place the value has not been taken down a
    // single step.
    EXPECT_DOUBLE_EQ(cell->detailFont().size, 26.5);
    EXPECT_NEAR(d.origin.y + cell->detailLabel()->firstBaseline(), 46.0, 1e-9);
}

TEST_F(SummaryCellsTest, MetricTitleAndNoDataTextSitOnTheTitleBaselineOnBothDisplays) {
    struct Case {
        DeviceVariant variant;
        double width, titleBaseline;
    } cases[] = {{DeviceVariant::Compact, 136, 17.0}, {DeviceVariant::Regular, 156, 19.5}};
    for (const auto& c : cases) {
        // Set before the cell is made, so that its fonts and distances are those of this display.
        useVariant(c.variant);
        auto cell = SRLSummaryColoredDetailTableViewCell::create("cell3");
        cell->setLayoutRightToLeft(false);
        cell->setTitleString("Total distance");
        cell->setNoDataString("No distance: GPS was not available.", Color::whiteColor());
        cell->setFrame({0, 0, c.width, 80});
        cell->layoutIfNeeded();
        const auto title = cell->titleLabel()->frame();
        EXPECT_NEAR(title.origin.y + cell->titleLabel()->firstBaseline(), c.titleBaseline, 1e-9);
        EXPECT_DOUBLE_EQ(title.origin.x, 6.0);
        const auto& detail = *cell->detailLabel();
        // The part of the value label below its first baseline. The no-data text starts this far
        // under the title's baseline, so its place follows the value label's font and not a fixed
        // number.
        const double detailBaselineFromBottom = detail.bounds().height() - detail.firstBaseline();
        EXPECT_NEAR(cell->noDataLabel()->frame().origin.y, c.titleBaseline + detailBaselineFromBottom, 1e-9);
        EXPECT_DOUBLE_EQ(cell->noDataLabel()->frame().origin.x, 6.0);
    }
}

TEST_F(SummaryCellsTest, NoDataTextWrapsAndGrowsTheRow) {
    useVariant(DeviceVariant::Compact);
    const std::string longText = "No distance: GPS was not available during this ride.";
    const double h = SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(longText);
    // Made by the function that serves for no-data labels, so the font measured here is meant to
    // match the one behind the row's height.
    auto label = SRLSummaryCreateNoDataLabel();
    label->setText(longText);
    // The text's width is the compact row's 136 less 4.5. The huge height sets no limit, so the
    // result is the full wrapped height.
    const double wrapped = label->sizeThatFits({131.5, 1e6}).height;
    EXPECT_GT(wrapped, kestros::ui::text::lineHeight(label->font()) * 1.5) << "more than one line";
    // Title baseline, wrapped text and the space below it. The value line has no part in the sum,
    // so the row's height follows the length of the text.
    EXPECT_DOUBLE_EQ(h, 17.0 + wrapped + 9.0);
    auto cell = SRLSummaryColoredDetailTableViewCell::create("cell3");
    // The label does not exist until a no-data text is set, so a null pointer here means that the
    // row shows a value.
    EXPECT_FALSE(cell->noDataLabel());
    cell->setNoDataString(longText, Color::whiteColor());
    ASSERT_TRUE(cell->noDataLabel());
    EXPECT_EQ(cell->noDataLabel()->superview().get(), cell.get());
    cell->setFrame({0, 0, 136, h});
    cell->layoutIfNeeded();
    EXPECT_LE(cell->noDataLabel()->frame().width(), 131.5);
    EXPECT_DOUBLE_EQ(cell->lineView()->frame().origin.y, h - 1);
    cell->setLineHidden(true);
    EXPECT_TRUE(cell->lineView()->isHidden());
}

TEST_F(SummaryCellsTest, RingCellIsCentredAndCallsBackAfterTheAnimation) {
    // Side and top of the rings' view for each display. The rest of the row is space below: 100.5
    // - 6.5 - 86 = 8 on the compact display and 116 - 9 - 98 = 9 on the regular one.
    for (auto [variant, side, top] : {std::tuple{DeviceVariant::Compact, 86.0, 6.5}, {DeviceVariant::Regular, 98.0, 9.0}}) {
        useVariant(variant);
        auto cell = SRLSummaryCompletionRingTableViewCell::create({}, MetricColors::distanceColors());
        cell->setFrame({0, 0, 156, SRLSummaryCompletionRingTableViewCell::rowHeight()});
        cell->layoutIfNeeded();
        const auto f = cell->ringsVC()->view()->frame();
        EXPECT_DOUBLE_EQ(f.width(), side);
        EXPECT_DOUBLE_EQ(f.origin.y, top);
        // Centred across the 156 points: 35 at the left for a side of 86, and 29 for a side of 98.
        EXPECT_DOUBLE_EQ(f.origin.x, (156 - side) / 2);
        EXPECT_DOUBLE_EQ(cell->ringGroup()->ringDiameter(), side - 1);
        EXPECT_EQ(cell->ringGroup()->topColor(0), MetricColors::distanceColors()->gradientDarkColor);
        EXPECT_EQ(cell->ringGroup()->bottomColor(0), MetricColors::distanceColors()->gradientLightColor);
    }
    // The second part watches the animation, with the cell inside a window that is shown. It uses
    // a new cell, as those of the loop are gone.
    auto window = kestros::ui::Window::create();
    auto cell = SRLSummaryCompletionRingTableViewCell::create({}, MetricColors::energyColors());
    cell->setFrame({0, 0, 156, 116});
    window->addSubview(cell);
    window->setHidden(false);
    cell->layoutIfNeeded();
    int called = 0;
    cell->setPercentageFull(0.5f, true, [&] { ++called; });
    // No time has passed since the call, so a callback made straight from setPercentageFull would
    // show up here.
    EXPECT_EQ(called, 0) << "not before the ring shows the value";
    // Lets one second go by, enough for the animation to end; the callback has to have come once
    // by then.
    runFor(1.0);
    EXPECT_EQ(called, 1);
    EXPECT_DOUBLE_EQ(cell->ringGroup()->percentage(0), 0.5);
}

}  // namespace
}  // namespace stridelo
