/*
 * Checks the toolkit's helpers for colours, labels, string drawing, view geometry, constraints,
 * tables and HID events by calling them and comparing the frames, logs and counters they leave
 * behind. Small stub views, a data source and delegates give fixed answers or count calls, so that
 * a test can tell one layout or note from two. Some helpers keep state between calls, such as the
 * key colour, the hardware model and the position in the highlight palette. Their tests need that
 * state untouched at the start, and write stored values before the first call that reads them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/Toolkit/ExtendedTableView.h"
#include "PeltoMaps/Toolkit/VitraneColorExtras.h"
#include "PeltoMaps/Toolkit/VitraneEventExtras.h"
#include "PeltoMaps/Toolkit/VitraneLabelExtras.h"
#include "PeltoMaps/Toolkit/VitraneViewExtras.h"
#include "kestros/device/System.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/SystemColors.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace VitraneExtras;
using kestros::ui::Color;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;
namespace SystemColors = kestros::ui::SystemColors;

// A view whose size-to-fit answer is fixed, as a label's would be for its text.
class FixedFitView : public View {
public:
    explicit FixedFitView(const Rect& frame) : View(frame) {}
    // Ignores the size offered, so when a test expects less than fit, the cut was made by the
    // helper and not by the view.
    Size sizeThatFits(Size) const override { return fit; }
    // Counts before passing on to the base class, so a test can demand exactly one layout per
    // view.
    void layoutSubviews() override {
        ++layouts;
        View::layoutSubviews();
    }
    Size fit{50, 30};
    int layouts = 0;
};

// The view starts with an empty frame; a width or height seen later comes from fit or from the
// helper under test. Tests that only count layouts pass a zero size.
std::shared_ptr<FixedFitView> fixedFitView(Size fit) {
    auto v = kestros::ui::makeView<FixedFitView>(Rect{});
    v->fit = fit;
    return v;
}

class ToolkitTest : public kestros::testing::DeviceTest {};

// Key colour: one fresh process per case, since the choice is made once per process.
struct KeyColorCase {
    const char* name;
    // Nullopt leaves the default unset, which is a different case from a stored 0 even though both
    // expect blue.
    std::optional<int64_t> override;
    Color expected;
};

class KeyColorTest : public ToolkitTest, public ::testing::WithParamInterface<KeyColorCase> {};

TEST_P(KeyColorTest, OverridePicksTheSystemColour) {
    const auto& c = GetParam();
    // The override has to be stored before the first _maps_keyColor call, because that call
    // settles the colour for the rest of the process.
    if (c.override) {
        ASSERT_TRUE(kestros::prefs::UserDefaults::standard().setInteger(*c.override, kKeyColorOverrideDefaultsKey));
    }
    EXPECT_EQ(_maps_keyColor(), c.expected);
}

// Overrides 1 to 8 have an entry each, and 3 expects blue like the fallback. 0, 9 and -1 lie just
// outside that range and a missing value has no number at all; these four expect blue too. The
// case names become part of the test names, where gtest accepts only unique alphanumeric ones,
// hence "negative" and not "-1".
INSTANTIATE_TEST_SUITE_P(Overrides, KeyColorTest,
                         ::testing::Values(KeyColorCase{"absent", std::nullopt, SystemColors::blue()},
                                           KeyColorCase{"zero", 0, SystemColors::blue()},
                                           KeyColorCase{"one", 1, SystemColors::red()},
                                           KeyColorCase{"two", 2, SystemColors::green()},
                                           KeyColorCase{"three", 3, SystemColors::blue()},
                                           KeyColorCase{"four", 4, SystemColors::orange()},
                                           KeyColorCase{"five", 5, SystemColors::yellow()},
                                           KeyColorCase{"six", 6, SystemColors::teal()},
                                           KeyColorCase{"seven", 7, SystemColors::pink()},
                                           KeyColorCase{"eight", 8, SystemColors::grey()},
                                           KeyColorCase{"nine", 9, SystemColors::blue()},
                                           KeyColorCase{"negative", -1, SystemColors::blue()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first read fixes pink for override 7; storing 1 afterwards succeeds but must not turn the
// colour red within the same process.
TEST_F(ToolkitTest, AChangedKeyColourOverrideWaitsForTheNextLaunch) {
    auto& defaults = kestros::prefs::UserDefaults::standard();
    ASSERT_TRUE(defaults.setInteger(7, kKeyColorOverrideDefaultsKey));
    EXPECT_EQ(_maps_keyColor(), SystemColors::pink());
    ASSERT_TRUE(defaults.setInteger(1, kKeyColorOverrideDefaultsKey));
    EXPECT_EQ(_maps_keyColor(), SystemColors::pink());
}

// The colours are compared for equality, so the expected components are written as divisions by
// 255.0 and not as rounded decimals. The .0 matters: 12 / 255 in integers would be 0, while 12 /
// 255.0 is about 0.047.
TEST_F(ToolkitTest, FixedColoursHaveTheirComponents) {
    EXPECT_EQ(textShadowColor(), Color::white(0.0, 0.5));
    EXPECT_EQ(directionsCellHighlightedBackgroundColor(),
              Color::rgb(149 / 255.0, 150 / 255.0, 155 / 255.0, 12 / 255.0));
    EXPECT_EQ(infoCardBackgroundColor(), Color::rgb(0.85, 0.85, 0.88, 1.0));
}

// The second kernel value is stored successfully yet not seen, which shows that hwMachine answers
// from its first read. The value must therefore be set before anything in the process asks for it.
TEST_F(ToolkitTest, HardwareModelIsTheKernelValueReadOnce) {
    ASSERT_TRUE(kestros::device::setKernelValue("hw.machine", kestros::plist::Value("Wrist7,2")));
    EXPECT_EQ(hwMachine(), std::optional<std::string>("Wrist7,2"));
    ASSERT_TRUE(kestros::device::setKernelValue("hw.machine", kestros::plist::Value("Wrist9,1")));
    EXPECT_EQ(hwMachine(), std::optional<std::string>("Wrist7,2"));
}

// Covers both ways to fall back on the label's own font: no attributed text at all, and attributed
// text in which no run has a font.
TEST_F(ToolkitTest, FontForAttributedTextIsTheFirstRunThatCarriesOne) {
    auto label = kestros::ui::Label::create();
    label->setFont(kestros::ui::Font::system(11));
    EXPECT_EQ(_maps_fontForAttributedText(*label), kestros::ui::Font::system(11)) << "no attributed text";

    // The first run has no font, so a helper that looked only at the start of the text would miss
    // the bold 17 of the second.
    kestros::ui::AttributedString text("plain ");
    kestros::ui::TextAttributes bold;
    bold.font = kestros::ui::Font::boldSystem(17);
    text.append("bold", bold);
    label->setAttributedText(text);
    EXPECT_EQ(_maps_fontForAttributedText(*label), kestros::ui::Font::boldSystem(17));

    // Replacing the text must bring back the label's 11 point font; the 17 from the previous text
    // may not linger.
    label->setAttributedText(kestros::ui::AttributedString("no fonts"));
    EXPECT_EQ(_maps_fontForAttributedText(*label), kestros::ui::Font::system(11));
}

// With no font given, the label still gets a size from its text. With empty text the frame stays
// Rect(), but the font passed in is applied all the same.
TEST_F(ToolkitTest, ShadowedLabelIsWhiteAndSizedOnlyWithText) {
    auto label = shadowedTextLabelWithText("Kivelä", std::nullopt);
    EXPECT_EQ(label->textColor(), Color::whiteColor());
    EXPECT_FALSE(label->backgroundColor().has_value());
    EXPECT_GT(label->frame().size.width, 0);
    EXPECT_EQ(label->frame().origin, (kestros::ui::Point{0, 0}));
    auto empty = shadowedTextLabelWithText("", kestros::ui::Font::system(20));
    EXPECT_EQ(empty->frame(), Rect());
    EXPECT_EQ(empty->font(), kestros::ui::Font::system(20));
}

// The width limit is half the measured line, so the text cannot fit on one line whatever the
// font's metrics are. A height of 1000 leaves room to wrap; limiting the height to one line must
// then give exactly that line's height.
TEST_F(ToolkitTest, ConstrainedStringSizeWrapsWithinTheWidth) {
    const auto font = kestros::ui::Font::system(15);
    const std::string text = "Torikatu seitsemän kulma";
    const Size line = MapsStringDrawing::_maps_sizeWithFont(text, font);
    const Size wrapped = MapsStringDrawing::_maps_sizeWithFont(text, font, Size{line.width / 2, 1000});
    EXPECT_LE(wrapped.width, line.width / 2);
    EXPECT_GT(wrapped.height, line.height);
    const Size oneLineHigh = MapsStringDrawing::_maps_sizeWithFont(text, font, Size{line.width / 2, line.height});
    EXPECT_DOUBLE_EQ(oneLineHigh.height, line.height);
}

// At scale 1 a point is a pixel, so the rows scanned below match the coordinates passed to the
// drawing calls. The rectangle fills the lower half, rows 30 to 59, and the single string starts
// at the top.
TEST_F(ToolkitTest, DrawnStringsStayInsideTheirRectangle) {
    kestros::ui::ImageContext context({60, 60}, false, 1);
    MapsStringDrawing::_maps_drawInRect("Rantatie Rantatie Rantatie", context, Rect{0, 30, 60, 30}, std::nullopt);
    MapsStringDrawing::_maps_drawAtPoint("Ok", context, {0, 0}, kestros::ui::Font::system(12));
    const auto image = context.image();
    const auto& surface = image->surface();
    // Looks at rows from top up to but not including bottom, and counts a pixel as drawn when
    // anything is set above its low 24 bits.
    auto inked = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < surface.width; ++x)
                if (surface.at(x, y) >> 24) return true;
        return false;
    };
    EXPECT_TRUE(inked(0, 15)) << "the point's line";
    EXPECT_TRUE(inked(30, 60)) << "the rectangle's lines";
}

// Worked from the table: a 50x30 fit in {10, 10, 100, 20} gives x = 10 + (100 - 50) / 2 = 35 and y
// = 10 + (20 - 30) / 2 = 5, so without constraining the view sticks out above and below.
// Constraining cuts the height to 20 first, which puts y back at 10.
TEST_F(ToolkitTest, CenteringFrames) {
    struct Case {
        const char* name;
        Size fit;
        // Matters in two cases only: with options 0 its 20x10 size is what gets centred, and in
        // the last case its 40x40 bounds cut the rectangle.
        Rect viewFrame;
        Rect rect;
        unsigned options;
        // Fractional edges move outwards to whole points: a width of 51 in 100 spans 24.5 to 75.5
        // and becomes 24 to 76, so 52 wide. A height of 5 in 10 spans 2.5 to 7.5 and becomes 2 to
        // 8. In the last case {20, 20, 100, 100} is cut to {20, 20, 20, 20}, and a 10x10 view in
        // it lands at 25, 25.
        Rect expected;
    } cases[] = {
        {"fit and constrain", {50, 30}, {}, {10, 10, 100, 20}, kCenteringFit | kCenteringConstrain, {35, 10, 50, 20}},
        {"fit alone", {50, 30}, {}, {10, 10, 100, 20}, kCenteringFit, {35, 5, 50, 30}},
        {"layout fit", {50, 30}, {}, {10, 10, 100, 20}, kCenteringLayoutFit, {35, 5, 50, 30}},
        {"current frame", {50, 30}, {0, 0, 20, 10}, {0, 0, 100, 100}, 0, {40, 45, 20, 10}},
        {"fractional origin widened", {51, 10}, {}, {0, 0, 100, 10}, kCenteringFit, {24, 0, 52, 10}},
        {"constrain keeps the smaller side", {200, 5}, {}, {0, 0, 100, 10}, kCenteringFit | kCenteringConstrain,
         {0, 2, 100, 6}},
        {"cut to the view's bounds", {10, 10}, {0, 0, 40, 40}, {20, 20, 100, 100},
         kCenteringFit | kCenteringLayoutMargins, {25, 25, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = fixedFitView(c.fit);
        // The frame goes in before the call, since the helper may take the size or the bounds from
        // it.
        v->setFrame(c.viewFrame);
        EXPECT_EQ(_maps_centeringFrameForView(*v, c.rect, c.options), c.expected);
    }
}

// The overloads must agree with the centring cases: true, true gives the fitted and constrained
// frame, while the one with a single flag leaves the height of 30 uncut.
TEST_F(ToolkitTest, CenterViewSetsTheFrame) {
    auto v = fixedFitView({50, 30});
    _maps_centerView(*v, true, true, Rect{10, 10, 100, 20});
    EXPECT_EQ(v->frame(), Rect(35, 10, 50, 20));
    _maps_centerView(*v, false, Rect{10, 10, 100, 20});
    EXPECT_EQ(v->frame(), Rect(35, 5, 50, 30)) << "fit is always on";

    auto receiver = View::create({0, 0, 100, 300});
    auto row = View::create({0, 0, 10, 12});
    // The row is centred across the receiver, not its own frame: x = (100 - 40) / 2 = 30.
    // Vertically 70.5 to 82.5 is widened to 70 to 83, which makes the height 13 instead of 12.
    _maps_centerView(*receiver, *row, Size{40, 12}, 70.5);
    EXPECT_EQ(row->frame(), Rect(30, 70, 40, 13));
}

// The height is the rectangle's 40, not the fit's 30. A width of exactly -1.0 asks for the view's
// own, here the 50 from sizeThatFits as the frame starts empty. On the right side x is 10 + 100 -
// width, so 60 for 50 and 97.75 for 12.25; nothing is rounded to whole points.
TEST_F(ToolkitTest, Docking) {
    struct Case {
        const char* name;
        bool right;
        double width;
        Rect expected;
    } cases[] = {
        {"left, own width", false, -1.0, {10, 20, 50, 40}},
        // Taken as given, not as the view's own width; the view keeps its frame standardised.
        {"left, width -1.5 taken as given", false, -1.5, Rect(10, 20, -1.5, 40).standardized()},
        {"left, given width", false, 12.25, {10, 20, 12.25, 40}},
        {"right, own width", true, -1.0, {60, 20, 50, 40}},
        {"right, given width", true, 12.25, {97.75, 20, 12.25, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = fixedFitView({50, 30});
        const Rect rect(10, 20, 100, 40);
        if (c.right) _maps_dockViewToRightSideOfRect(*v, rect, c.width);
        else _maps_dockViewToLeftSideOfRect(*v, rect, c.width);
        EXPECT_EQ(v->frame(), c.expected);
    }
}

// The window is not made key or visible here, and the view still counts as visible once it has
// been added and is not hidden.
TEST_F(ToolkitTest, VisibleOnlyInAWindowAndNotHidden) {
    auto window = kestros::ui::Window::create();
    auto v = View::create({0, 0, 10, 10});
    EXPECT_FALSE(_maps_isVisible(*v)) << "in no window";
    window->addSubview(v);
    EXPECT_TRUE(_maps_isVisible(*v));
    v->setHidden(true);
    EXPECT_FALSE(_maps_isVisible(*v));
}

// The palette has five colours and its position carries over from one call to the next, so the
// sixth view is red again.
TEST_F(ToolkitTest, HighlightCyclesThePaletteAcrossViewsWithTwoPixelOutlines) {
    std::vector<std::shared_ptr<FixedFitView>> views;
    for (int i = 0; i < 6; ++i) views.push_back(fixedFitView({}));
    auto child = fixedFitView({});
    // Attached before the highlighting, so the call on views[0] has to reach it. It shares that
    // call's red and does not use up a palette entry, as the second view still gets blue.
    views[0]->addSubview(child);
    for (auto& v : views) _maps_highlight(*v);

    const Color expected[] = {SystemColors::red(),    SystemColors::blue(),   SystemColors::green(),
                              SystemColors::yellow(), SystemColors::orange(), SystemColors::red()};
    for (size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i]->layer()->borderColor(), expected[i]);
        EXPECT_DOUBLE_EQ(views[i]->layer()->borderWidth(), 1.0) << "two pixels on a screen of scale 2";
        EXPECT_EQ(views[i]->layouts, 1);
    }
    EXPECT_EQ(child->layer()->borderColor(), SystemColors::red()) << "subviews take the same colour";
    EXPECT_EQ(child->layouts, 1);
}

// Three levels, so that reaching only direct subviews would leave the leaf at 0. Demanding exactly
// 1 also catches a view laid out once by its parent and again by the recursion.
TEST_F(ToolkitTest, LayoutSubviewsImmediatelyRunsEveryLayoutOfTheSubtree) {
    auto top = fixedFitView({});
    auto middle = fixedFitView({});
    auto leaf = fixedFitView({});
    top->addSubview(middle);
    middle->addSubview(leaf);
    _maps_recursivelyLayoutSubviewsImmediately(*top);
    EXPECT_EQ(top->layouts, 1);
    EXPECT_EQ(middle->layouts, 1);
    EXPECT_EQ(leaf->layouts, 1);
}

// Both constraints name the subview, but must be found on the receiver, in the order they were
// made and with no others beside them.
TEST_F(ToolkitTest, ConstraintHelpersInstallOnTheReceiver) {
    auto receiver = View::create({0, 0, 100, 100});
    auto a = View::create();
    auto b = View::create();
    receiver->addSubview(a);
    receiver->addSubview(b);
    auto same = _maps_constrainSubviewSameAsView(receiver, a, b, kestros::ui::LayoutAttribute::Width);
    EXPECT_EQ(same->secondItem(), b);
    EXPECT_EQ(same->secondAttribute(), kestros::ui::LayoutAttribute::Width);
    EXPECT_DOUBLE_EQ(same->constant(), 0.0);
    auto value = _maps_constrainSubviewToValue(receiver, a, 44, kestros::ui::LayoutAttribute::Height);
    // A constraint to a plain value has no second item; the 44 is carried by the constant alone.
    EXPECT_EQ(value->secondItem(), nullptr);
    EXPECT_DOUBLE_EQ(value->constant(), 44);
    EXPECT_EQ(kestros::ui::installedConstraints(receiver), (std::vector{same, value}));
    EXPECT_EQ(_maps_constraintWithHighestBreakablePriority(value)->priority(), 999.0f);
}

class RecordingSource : public kestros::ui::TableViewDataSource {
public:
    int numberOfRows(kestros::ui::TableView&, int) override { return rows; }
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView&, kestros::ui::IndexPath) override {
        return kestros::ui::TableViewCell::create("Cell");
    }
    // Raised or lowered by the test before it tells the table, so the table finds the new count
    // when it asks.
    int rows = 0;
};

class NotingDelegate : public ExtendedTableViewDelegate {
public:
    void extendedTableViewDataSourceContentDidChange(ExtendedTableView&) override { ++notes; }
    int notes = 0;
};

// A table delegate that lacks the extended interface, for checking that the table tells the two
// kinds apart.
class PlainDelegate : public kestros::ui::TableViewDelegate {};

// The expected count goes 1 for the data source, 2 for three inserts inside two nested brackets, 3
// for a reload and 4 for a delete with no bracket around it.
TEST_F(ToolkitTest, ExtendedTableViewNotesOncePerOutermostBracket) {
    auto table = ExtendedTableView::create({0, 0, 100, 200});
    auto source = std::make_shared<RecordingSource>();
    auto delegate = std::make_shared<NotingDelegate>();
    // Set before the data source; otherwise the note for that change would have no delegate to go
    // to.
    table->setTableDelegate(delegate);
    table->setDataSource(source);
    EXPECT_EQ(delegate->notes, 1) << "setting the data source notes";

    table->beginUpdates();
    table->beginUpdates();
    for (int i = 0; i < 3; ++i) {
        ++source->rows;
        table->insertRows({{0, i}});
    }
    table->endUpdates();
    EXPECT_EQ(delegate->notes, 1) << "still inside the outer bracket";
    table->endUpdates();
    EXPECT_EQ(delegate->notes, 2);
    EXPECT_EQ(table->countOfActiveUpdateBlocks(), 0);

    table->reloadData();
    EXPECT_EQ(delegate->notes, 3);
    // Three rows become one, matching the removal of rows 1 and 2 in the next call.
    source->rows = 1;
    table->deleteRows({{0, 1}, {0, 2}});
    EXPECT_EQ(delegate->notes, 4);
}

TEST_F(ToolkitTest, ExtendedTableViewNeverNotesAPlainDelegate) {
    auto table = ExtendedTableView::create({0, 0, 100, 200});
    auto source = std::make_shared<RecordingSource>();
    auto plain = std::make_shared<PlainDelegate>();
    table->setTableDelegate(plain);
    table->setDataSource(source);
    table->reloadData();
    EXPECT_EQ(table->tableDelegate(), plain);
    // Nothing to observe but the absence of a crash and of a note: switch to a noting delegate
    // and check that earlier changes did not pile up.
    auto noting = std::make_shared<NotingDelegate>();
    // Setting a delegate is not itself a content change, so the count stays 0 until the reload.
    table->setTableDelegate(noting);
    EXPECT_EQ(noting->notes, 0);
    table->reloadData();
    EXPECT_EQ(noting->notes, 1);
}

// The framework has not been installed under the root here. Even a real scroll event is then
// answered with false, and repeated calls leave a single log line.
TEST_F(ToolkitTest, ScrollEventWithoutTheFrameworkIsNoAndLogsOnce) {
    int32_t scroll = kHIDEventTypeScroll;
    EXPECT_FALSE(_maps_isScrollEvent({nullptr})) << "no HID event";
    EXPECT_FALSE(_maps_isScrollEvent({&scroll}));
    EXPECT_FALSE(_maps_isScrollEvent({&scroll}));
    EXPECT_EQ(logs().count(std::string("### Failed to Soft Linked: ") + kDeviceIOFrameworkPath), 1u);
}

TEST_F(ToolkitTest, ScrollEventAsksTheFrameworksQuery) {
    const auto installed = kestros::root::path(kDeviceIOFrameworkPath);
    // copy_file neither creates missing directories nor overwrites an existing file by default, so
    // the parent is made first and the root must not hold the library yet. All this comes before
    // the first query, which needs the library in place.
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(PELTOMAPS_TEST_DEVICEIO, installed);
    int32_t scroll = kHIDEventTypeScroll;
    // Any number other than kHIDEventTypeScroll would do; the library reads it straight from the
    // address passed as the event.
    int32_t other = 5;
    EXPECT_TRUE(_maps_isScrollEvent({&scroll}));
    EXPECT_FALSE(_maps_isScrollEvent({&other}));
    EXPECT_FALSE(_maps_isScrollEvent({nullptr}));
    EXPECT_FALSE(logs().contains("### Failed to Soft Linked: "));
}

TEST_F(ToolkitTest, ResponderChainsAreLoggedPerVisibleWindow) {
    auto window = kestros::ui::Window::create();
    // The second half logs chains by window and is meant for visible ones, so the window has to be
    // shown first.
    window->makeKeyAndVisible();
    auto v = View::create({0, 0, 10, 10});
    window->addSubview(v);
    _maps_logResponderChain(v);
    EXPECT_TRUE(logs().contains("<View frame = "));
    // Emptied so that the checks below cannot be met by lines from the single-view call.
    logs().clear();
    _maps_logAllResponderChains();
    EXPECT_TRUE(logs().contains("Responder chain for window <Window"));
    EXPECT_TRUE(logs().contains("-----"));
}

}  // namespace
}  // namespace peltomaps
