// The cascade's start layout and the list's rows: where the labels sit (by baselines), what a
// repeated text or date costs, and where the centred colons go.

#include <unicode/ucal.h>

#include <cmath>

#include "Stridelo/Setup/SRLActivityLastWorkoutCollectionViewCell.h"
#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"
#include "Stridelo/Setup/SRLActivityListTextSupport.h"
#include "Stridelo/Setup/SRLCascadingActivityListLayout.h"
#include "Stridelo/Setup/SRLGSButtonCell.h"
#include "Stridelo/Setup/tests/ListTestSupport.h"
#include "kestros/fitness/Fonts.h"

namespace stridelo::listtest {
namespace {

using kestros::ui::AttributedString;
using kestros::ui::DeviceVariant;
using kestros::ui::Rect;
using kestros::ui::Size;

using ListCellsTest = ListTest;

// The first baseline of a label in its cell's coordinates.
double baselineInCell(const kestros::ui::Label& label) { return label.frame().minY() + label.firstBaseline(); }

// Row i starts at 170 + 200 * i * i, where 170 is the visible height, giving 170, 370, 970 and
// 1970. Every row thus begins below the screen, and the gaps widen down the list, so later rows
// have further to travel.
TEST_F(ListCellsTest, CascadePlacesRowsBelowTheScreenByTheSquareOfTheirIndex) {
    auto layout = SRLCascadingActivityListLayout::initWithItemSizes(
        {{154, 67}, {154, 43}, {154, 43}, {154, 43}}, {156, 170}, {156, 400}, {0, 35.5});
    // The rectangle touches none of the rows, which start at 170, and still all four come back.
    // The layout ignores the rectangle it is asked about, so rows that are off screen get their
    // start positions too.
    const auto all = layout->layoutAttributesForElementsInRect({0, 0, 1, 1});
    ASSERT_EQ(all.size(), 4u);
    const double ys[] = {170, 370, 970, 1970};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[size_t(i)].indexPath, (kestros::ui::IndexPath{0, i}));
        EXPECT_EQ(all[size_t(i)].frame, (Rect{0, ys[i], 154, i == 0 ? 67.0 : 43.0})) << i;
    }
    // A row beyond the sizes keeps the zero frame.
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 7})->frame, Rect{});
    // The content size is the one passed in. It is not worked out from the rows, the last of which
    // ends at 1970 + 43 = 2013.
    EXPECT_EQ(layout->collectionViewContentSize(), (Size{156, 400}));
    // The list never scrolls when the layouts change, and a bounds change never re-lays it out.
    EXPECT_EQ(layout->targetContentOffsetForProposedContentOffset({3, 999}), (kestros::ui::Point{0, 35.5}));
    EXPECT_FALSE(layout->shouldInvalidateLayoutForBoundsChange({0, 100, 156, 170}));

    // With no rows even a large rectangle yields nothing, and the given content size still holds.
    auto empty = SRLCascadingActivityListLayout::initWithItemSizes({}, {156, 170}, {156, 12}, {});
    EXPECT_TRUE(empty->layoutAttributesForElementsInRect({0, 0, 1000, 1000}).empty());
    EXPECT_EQ(empty->collectionViewContentSize(), (Size{156, 12}));
}

// The name has two placements. In the row's own font its baseline sits at a fixed height; once it
// was fitted to a smaller font, the label is centred instead. The label starts at 7.5 and is the
// row's width less the margin: 154 - 19.5 = 134.5 on the larger device and 154 - 17.5 = 136.5 on
// the smaller one.
TEST_F(ListCellsTest, ListRowPlacesTheNameByItsBaselineUnlessTheFontWasShrunk) {
    struct Case {
        DeviceVariant variant;
        double baseline, margin, fontSize;
    };
    for (const auto& c : {Case{DeviceVariant::Regular, 27.5, 19.5, 19}, Case{DeviceVariant::Compact, 23.5, 17.5, 18}}) {
        // Set before the cell is made and the font is asked for, since both follow the current
        // device.
        kestros::ui::Screen::main().setVariant(c.variant);
        auto cell = makeActivityListCellOfClass<SRLActivityListCollectionViewCell>("SRLActivityListCollectionViewCell");
        cell->setFrame({0, 0, 154, 43});
        EXPECT_EQ(SRLActivityListCollectionViewCell::activityNameLabelFont().size, c.fontSize);
        kestros::ui::TextAttributes a;
        a.font = SRLActivityListCollectionViewCell::activityNameLabelFont();
        cell->activityNameLabel()->setAttributedText(AttributedString("Outdoor Run", a));
        cell->layoutIfNeeded();
        // A reference to the live label, so after the second layout pass the last check reads the
        // new frame.
        const auto& name = *cell->activityNameLabel();
        EXPECT_NEAR(baselineInCell(name), c.baseline, 1e-6);
        EXPECT_EQ(name.frame().minX(), 7.5);
        EXPECT_EQ(name.frame().width(), 154 - c.margin);

        // A fitted smaller font centres the name in the row.
        a.font = a.font->withSize(c.fontSize - 3);
        cell->activityNameLabel()->setAttributedText(AttributedString("Outdoor Run", a));
        // The pass is asked for explicitly, so the check does not rely on the label's text change
        // reaching the cell.
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        EXPECT_NEAR(name.frame().minY(), (43 - name.frame().height()) * 0.5, 1e-6);
    }
}

// The rounded white plate is the cell's own background view, clipped so that its image cannot show
// beyond the corners.
TEST_F(ListCellsTest, ListRowLooksAsBuilt) {
    auto cell = makeActivityListCellOfClass<SRLActivityListCollectionViewCell>("SRLActivityListCollectionViewCell");
    EXPECT_EQ(cell->backgroundView(), cell->backgroundImageView());
    EXPECT_EQ(cell->backgroundImageView()->cornerRadius(), 5);
    EXPECT_TRUE(cell->backgroundImageView()->clipsToBounds());
    EXPECT_EQ(cell->backgroundImageView()->backgroundColor(), kestros::ui::Color::whiteColor());
    EXPECT_EQ(cell->backgroundColor(), kestros::ui::Color::black());
    EXPECT_EQ(cell->activityNameLabel()->textColor(), kestros::ui::Color::black());
    // The background has to follow the row's height, as the same kind of row is used at 43 and,
    // with a last workout, at 67.
    EXPECT_TRUE(cell->backgroundImageView()->autoresizingMask() & kestros::ui::kFlexibleHeight);
    // Drawn as one bitmap at the screen's scale.
    EXPECT_TRUE(cell->layer()->shouldRasterize());
    // The bitmap must be made at the screen's scale; at a scale of 1 the text would look blurred
    // on this screen.
    EXPECT_EQ(cell->layer()->rasterizationScale(), 2);
    // The last-workout row keeps the secondary lines at half strength, so that the activity's name
    // stands out.
    auto detail = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
    EXPECT_EQ(detail->lastKeyMetricValueLabel()->alpha(), 0.5);
    EXPECT_EQ(detail->workoutDateLabel()->alpha(), 0.5);
}

// The three lines are placed by baseline, one equal step apart. Languages that need more line
// spacing stretch only the step, by 1.3, and leave the name where it is. On the larger device that
// gives 23.5, 44.3 and 65.1, which still fits the row's height of 67.
TEST_F(ListCellsTest, LastWorkoutRowStacksItsLinesByBaselines) {
    struct Case {
        DeviceVariant variant;
        bool extended;
        double nameBaseline, step;
    };
    for (const auto& c : {Case{DeviceVariant::Regular, false, 23.5, 16}, Case{DeviceVariant::Regular, true, 23.5, 16 * 1.3},
                          Case{DeviceVariant::Compact, false, 20.5, 14}, Case{DeviceVariant::Compact, true, 20.5, 14 * 1.3}}) {
        kestros::ui::Screen::main().setVariant(c.variant);
        kestros::fitness::setLanguageNeedsExtendedLineSpacingForTesting(c.extended);
        auto cell = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
        cell->setFrame({0, 0, 154, 67});
        kestros::ui::TextAttributes a;
        a.font = SRLActivityListCollectionViewCell::activityNameLabelFont();
        cell->activityNameLabel()->setAttributedText(AttributedString("Outdoor Run", a));
        // The range is a start and a length: "Last: " takes 6 units and "5.00 km" the next 7.
        cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {6, 7});
        cell->setWorkoutDate(kNoonYesterday);
        cell->layoutIfNeeded();
        const double name = baselineInCell(*cell->activityNameLabel());
        const double metric = baselineInCell(*cell->lastKeyMetricValueLabel());
        const double date = baselineInCell(*cell->workoutDateLabel());
        EXPECT_NEAR(name, c.nameBaseline, 1e-6) << int(c.variant) << c.extended;
        EXPECT_NEAR(metric - name, c.step, 1e-6) << int(c.variant) << c.extended;
        EXPECT_NEAR(date - metric, c.step, 1e-6) << int(c.variant) << c.extended;
        EXPECT_FALSE(cell->workoutDateLabel()->attributedText()->string().empty());
        // The metric line gets the same room as the name, the row's width less the name's total
        // margin.
        EXPECT_EQ(cell->maxLastKeyMetricValueLabelWidth(), 154 - SRLActivityListCollectionViewCell::activityNameLabelTotalMargin());
    }
}

// Setting what is already there must cost nothing, as rows are filled again and again. The test
// counts layout passes: none for repeated values and exactly one for each real change.
TEST_F(ListCellsTest, SameDateOrSameMetricTextAsksForNoLayout) {
    auto cell = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
    cell->setFrame({0, 0, 154, 67});
    cell->setWorkoutDate(kNoonYesterday);
    cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {6, 7});
    cell->layoutIfNeeded();
    // Taken after the first pass, so the counts below measure only what the later calls cause.
    const auto passes = cell->layoutCount();

    cell->setWorkoutDate(kNoonYesterday);
    // The text alone decides whether anything changed. The same text with another range is ignored
    // as a whole, so a caller cannot use this call to change just the range.
    cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {0, 2});
    EXPECT_FALSE(cell->needsLayout());
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->layoutCount(), passes);
    // The equal text kept its range too.
    EXPECT_EQ(cell->lastMetricCenteredColonRange(), (SRLTextRange{6, 7}));

    cell->setWorkoutDate(kNoonYesterday + 86400);
    EXPECT_TRUE(cell->needsLayout());
    cell->layoutIfNeeded();
    // The pass for the new date has already run, so the layout asked for next is due to the metric
    // alone.
    cell->setLastKeyMetricValueLabelText("Last: 0:31:07", {6, 7});
    EXPECT_TRUE(cell->needsLayout());
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->layoutCount(), passes + 2);
}

// The metric line is split into two runs at the range: the prefix keeps the normal face and the
// value gets the one with centred colons. The range decides this, not the characters in it.
TEST_F(ListCellsTest, CentredColonsCoverTheMetricValueOnly) {
    auto cell = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
    cell->setFrame({0, 0, 154, 67});
    cell->setWorkoutDate(kNoonYesterday);
    // No colon in the value: the range still gets the centred-colon face.
    cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {6, 7});
    cell->layoutIfNeeded();
    const auto& runs = cell->lastKeyMetricValueLabel()->attributedText()->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "Last: ");
    EXPECT_FALSE(runs[0].attributes.font->centeredColons);
    EXPECT_EQ(runs[1].text, "5.00 km");
    EXPECT_TRUE(runs[1].attributes.font->centeredColons);
    // Both lines share the fitted face and size.
    const auto& date = cell->workoutDateLabel()->attributedText()->runs();
    ASSERT_EQ(date.size(), 1u);
    // The two lines are fitted together. A size chosen for each alone could leave them uneven.
    EXPECT_EQ(date[0].attributes.font->size, runs[0].attributes.font->size);
    EXPECT_FALSE(date[0].attributes.font->centeredColons);
}

// Ranges count UTF-16 units while the strings hold UTF-8, so the range has to be converted. Taken
// as bytes, {11, 7} would start one character early, on the space, and cover " 5,00 k" instead of
// "5,00 km".
TEST_F(ListCellsTest, CentredColonsCoverTheMetricOnlyAfterANonASCIIPrefix) {
    kestros::ui::TextAttributes base, colons;
    base.font = kestros::fitness::mediumFont(13);
    colons.font = kestros::fitness::fontWithCenteredColons(*base.font);
    // "Dernière : " is 11 UTF-16 units but 12 bytes.
    const auto text = SRLAttributedStringWithRange("Dernière : 5,00 km", base, {11, 7}, colons);
    const auto& runs = text.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "Dernière : ");
    EXPECT_FALSE(runs[0].attributes.font->centeredColons);
    EXPECT_EQ(runs[1].text, "5,00 km");
    EXPECT_TRUE(runs[1].attributes.font->centeredColons);
    // A range past the end is cut to the text; one inside a surrogate pair never splits it.
    EXPECT_EQ(SRLAttributedStringWithRange("a\xF0\x9F\x8F\x83" "b", base, {2, 50}, colons).runs().back().text, "b");
    // A range that starts past the end leaves a single run and adds no empty one.
    EXPECT_EQ(SRLAttributedStringWithRange("ab", base, {5, 3}, colons).runs().size(), 1u);
}

// 2027-01-03 12:00 in the pinned zone.
TEST_F(ListCellsTest, TheDateTakesTheLongestStyleTheRowHasRoomFor) {
    // ICU calls do nothing when the status already holds an error, so it must start at zero. For
    // the same reason one check after both calls is enough: if reading the old zone fails, the new
    // one is not set.
    UErrorCode status = U_ZERO_ERROR;
    UChar previous[128] = {};
    // One unit less than the buffer, so the name stays zero-terminated whatever its length.
    ucal_getDefaultTimeZone(previous, 127, &status);
    const UChar utc[] = {'U', 'T', 'C', 0};
    ucal_setDefaultTimeZone(utc, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // The time zone belongs to the whole process, so it is put back on every way out of the test.
    // The guard points into the buffer declared before it, which therefore lives longer.
    struct Restore {
        const UChar* zone;
        ~Restore() {
            // Uses a status of its own, since an error left in the test's status would keep the
            // zone from being restored.
            UErrorCode s = U_ZERO_ERROR;
            if (zone[0]) ucal_setDefaultTimeZone(zone, &s);
        }
    } restore{previous};
    // Only the width differs between the two calls, so a different date text can come only from
    // the room in the row.
    auto dateIn = [](double width) {
        auto cell = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
        cell->setFrame({0, 0, width, 67});
        cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {6, 7});
        cell->setWorkoutDate(kNoonYesterday);
        cell->layoutIfNeeded();
        return cell->workoutDateLabel()->attributedText()->string();
    };
    // With the name's margin of 19.5 the rows leave 134.5 and 40.5 for the text.
    const std::string wide = dateIn(154), narrow = dateIn(60);
    // Two neighbouring styles are accepted at each width, because which of them just fits depends
    // on the font's measurements. A long style in the narrow row, or a short one in the wide row,
    // still fails.
    EXPECT_TRUE(wide == "Sunday, January 3, 2027" || wide == "January 3, 2027") << wide;
    EXPECT_TRUE(narrow == "Jan 3, 2027" || narrow == "1/3/27") << narrow;
}

// With no room at all the fitting has nothing to give: the lines keep their plain texts.
TEST_F(ListCellsTest, NoFitLeavesTheSecondaryLinesAsTheyAre) {
    // A width of 10 is less than the margins alone, so the room for text is negative. The fit then
    // has no result, and the cell must cope without one.
    auto cell = makeActivityListCellOfClass<SRLActivityLastWorkoutCollectionViewCell>("d");
    cell->setFrame({0, 0, 10, 67});
    cell->setLastKeyMetricValueLabelText("Last: 5.00 km", {6, 7});
    cell->setWorkoutDate(kNoonYesterday);
    cell->layoutIfNeeded();
    const auto& metric = cell->lastKeyMetricValueLabel()->attributedText()->runs();
    // A single run without a font shows that the centred colons were not applied either: they are
    // derived from the fitted font.
    ASSERT_EQ(metric.size(), 1u);
    EXPECT_FALSE(metric[0].attributes.font);
    const auto& date = cell->workoutDateLabel()->attributedText()->runs();
    ASSERT_EQ(date.size(), 1u);
    EXPECT_FALSE(date[0].attributes.font);
}

// The label's centre is the middle of the cell, 150 / 2 and 44 / 2.
TEST_F(ListCellsTest, ButtonCellCentresItsText) {
    auto cell = SRLGSButtonCell::create("button");
    cell->setFrame({0, 0, 150, 44});
    cell->textLabel()->setText("Done");
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->textLabel()->center(), (kestros::ui::Point{75, 22}));
}

}  // namespace
}  // namespace stridelo::listtest
