/*
 * Exercises a table view in a window against an in-memory model, moving time forward by hand with
 * advance(). A test usually fills the model's sections, calls load() to attach it and lay out,
 * then scrolls, taps, swipes or changes rows. The model answers the table's questions and logs
 * selection, editing and action callbacks as strings, so a test can check their order as well as
 * their effect. Counters for cells made, requested and reused show how much work the table did.
 * Whenever rows change, the model's sections must be changed before the table is told, because the
 * table compares the two.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kestros/base/Assert.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Carries the row's name and counts its reuses, so a test can tell a recycled cell from a new one
// and see which row filled it last.
class NamedCell : public TableViewCell {
public:
    explicit NamedCell(std::string id) : TableViewCell(std::move(id)) {}
    void prepareForReuse() override {
        // The base class still does its own reset; the count is added on top of it.
        TableViewCell::prepareForReuse();
        ++reuses;
    }
    std::string name;
    int reuses = 0;
};

// Sections of named rows; a cell shows its row's name.
class Model : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfSections(TableView&) override { return int(sections.size()); }
    int numberOfRows(TableView&, int s) override { return int(sections[size_t(s)].size()); }
    TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
        // Counts how often the table asked, which lets tests prove that surviving or off-screen
        // rows were not asked for again.
        ++cellRequests;
        // The cast is unchecked, so the factory registered under "row" must make a NamedCell.
        auto cell = std::static_pointer_cast<NamedCell>(t.dequeueReusableCell("row", p));
        // The name is written on every request because a pooled cell still carries that of its
        // former row.
        cell->name = sections[size_t(p.section)][size_t(p.row)];
        return cell;
    }
    double heightForRow(TableView&, IndexPath p) override {
        auto it = heights.find(sections[size_t(p.section)][size_t(p.row)]);
        // A row without an entry gets -1, which makes the table fall back to its own row height.
        return it == heights.end() ? -1 : it->second;
    }
    // Returning nullopt vetoes the selection: the earlier selection stays and neither a select nor
    // a deselect is logged.
    std::optional<IndexPath> willSelectRow(TableView&, IndexPath p) override {
        if (refuse == sections[size_t(p.section)][size_t(p.row)]) return std::nullopt;
        return p;
    }
    // Selection is logged by name but deselection by row number, so the name lookup here needs a
    // path that is still valid in sections.
    void didSelectRow(TableView&, IndexPath p) override { events.push_back("select " + name(p)); }
    void didDeselectRow(TableView&, IndexPath p) override { events.push_back("deselect " + std::to_string(p.row)); }
    std::string name(IndexPath p) const { return sections[size_t(p.section)][size_t(p.row)]; }
    // Editability goes by name rather than by path, so it stays with a row when inserts or deletes
    // move it.
    bool canEditRow(TableView&, IndexPath p) override { return editable.count(name(p)) != 0; }
    std::vector<TableViewRowAction> editActionsForRow(TableView&, IndexPath) override {
        std::vector<TableViewRowAction> out;
        for (const auto& title : actionTitles) {
            TableViewRowAction a;
            a.title = title;
            // The title is copied into the handler, since the loop variable is gone when it runs.
            // The model is held by plain pointer and must outlive the action. The row number
            // logged is the one passed at the time of the tap.
            a.handler = [this, title](IndexPath p) { events.push_back(title + " " + std::to_string(p.row)); };
            out.push_back(a);
        }
        return out;
    }
    void willBeginEditingRow(TableView&, IndexPath p) override { events.push_back("begin " + std::to_string(p.row)); }
    void didEndEditingRow(TableView&, IndexPath p) override { events.push_back("end " + std::to_string(p.row)); }
    std::set<std::string> editable;
    // One action by default, so an open row slides by a single action width unless a test sets
    // more titles.
    std::vector<std::string> actionTitles = {"Clear"};

    std::vector<std::vector<std::string>> sections;
    std::map<std::string, double> heights;
    std::string refuse;
    int cellRequests = 0;
    std::vector<std::string> events;
};

// Numbers from zero: rows("a", 3) gives a0, a1 and a2.
std::vector<std::string> rows(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// The table is 156 by 195 points. At the default row height of 44, four rows take 176 points and a
// fifth shows its top 19, so five cells are visible at offset 0.
class TableViewTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        table = TableView::create({0, 0, 156, 195});
        // Runs when the table needs a cell and the pool has none, so made counts real allocations
        // and stays put while cells are recycled.
        table->registerCell("row", [this] {
            ++made;
            return makeView<NamedCell>("row");
        });
        model = std::make_shared<Model>();
        model->sections = {rows("a", 100)};
        window->addSubview(table);
    }
    // Kept apart from SetUp so that a test can first replace the model, its sections or the row
    // height. The layout pass at the end creates the visible cells, which tests look up straight
    // away.
    void load() {
        table->setDataSource(model);
        table->setTableDelegate(model);
        table->layoutIfNeeded();
    }
    // The names shown by the visible cells, in index path order.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (const auto& p : table->indexPathsForVisibleRows()) {
            auto cell = std::static_pointer_cast<NamedCell>(table->cellForRow(p));
            EXPECT_EQ(cell->frame(), table->rectForRow(p));
            EXPECT_EQ(cell->superview(), table);
            out.push_back(cell->name);
        }
        return out;
    }

    WindowPtr window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Model> model;
    int made = 0;
};

TEST_F(TableViewTest, HasCellsOnlyForVisibleRowsAndReusesThemAsItScrolls) {
    load();
    EXPECT_EQ(table->contentSize(), (Size{156, 4400}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));  // 5 x 44 covers 195
    EXPECT_EQ(made, 5);
    table->setContentOffset({0, 30});  // row 0 still shows its bottom 14 points, row 5 its top
    EXPECT_EQ(shown(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5"}));
    EXPECT_EQ(made, 6);
    table->setContentOffset({0, 44});  // row 0 leaves: its cell goes to the pool
    EXPECT_EQ(shown(), (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5"}));
    // Offset 2220 shows 2220 to 2415. Row 50 starts at 2200 and row 54 ends at 2420, so five rows
    // are needed and none was visible before.
    table->setContentOffset({0, 44 * 50 + 20});
    EXPECT_EQ(shown(), (std::vector<std::string>{"a50", "a51", "a52", "a53", "a54"}));
    // Six cells are enough only if the five leaving rows hand theirs back before new ones are
    // requested: with row 0's cell already pooled, six are free and five are taken.
    EXPECT_EQ(made, 6);
    int reuses = 0;
    for (const auto& c : table->visibleCells()) reuses += std::static_pointer_cast<NamedCell>(c)->reuses;
    EXPECT_EQ(reuses, 5);
    // Only the rows that came into view were asked for.
    EXPECT_EQ(model->cellRequests, 6 + 5);
}

TEST_F(TableViewTest, ACellWithoutIdentifierIsKeptByItsSourceAndNeverPooled) {
    // Row 0 is one cell made once and kept by the source (no identifier); the rest are pooled.
    struct KeptFirstRow : Model {
        TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
            if (p.row != 0) return Model::cellForRow(t, p);
            if (!kept) kept = makeView<NamedCell>("");
            kept->name = "kept";
            return kept;
        }
        std::shared_ptr<NamedCell> kept;
    };
    auto source = std::make_shared<KeptFirstRow>();
    source->sections = {rows("a", 100)};
    // Must come before load(), which attaches whatever model points to.
    model = source;
    load();
    ASSERT_TRUE(source->kept);
    // Offset 880 puts row 0 well out of view. The source's own pointer keeps the cell alive
    // meanwhile, so the same object has to come back on each round.
    for (int cycle = 0; cycle < 3; ++cycle) {
        table->setContentOffset({0, 44 * 20});
        table->layoutIfNeeded();
        EXPECT_EQ(source->kept->superview(), nullptr) << "scrolled out";
        table->setContentOffset({0, 0});
        table->layoutIfNeeded();
        EXPECT_EQ(table->cellForRow({0, 0}), source->kept);
    }
    EXPECT_EQ(table->dequeueReusableCell(""), nullptr);
    // A count of zero shows the cell never went through prepareForReuse, although it left and
    // re-entered the table three times.
    EXPECT_EQ(source->kept->reuses, 0);
}

TEST_F(TableViewTest, RowHeightsComeFromTheDelegateOrTheTable) {
    model->sections = {{"short", "tall", "plain"}, {"second"}};
    model->heights = {{"short", 20}, {"tall", 100}};
    table->setRowHeight(30);
    load();
    // Named heights win (20 and 100); "plain" and "second" take the table's 30. That puts the row
    // tops at 0, 20, 120 and 150 and the end of the content at 180.
    EXPECT_EQ(table->contentSize().height, 20 + 100 + 30 + 30);
    EXPECT_EQ(table->rectForRow({0, 2}), (Rect{0, 120, 156, 30}));
    EXPECT_EQ(table->rectForRow({1, 0}), (Rect{0, 150, 156, 30}));
    // Section 1 has a single row, so a path past its end gives an empty rect instead of an
    // assertion.
    EXPECT_EQ(table->rectForRow({1, 1}), Rect{});
    struct Case { Point p; std::optional<IndexPath> expected; };
    // Rows are half open: 19.5 is still row 0, while 20 belongs to row 1. A point at 180, just
    // past the last row, or left of the table has no row.
    for (const auto& c : std::vector<Case>{{{10, 0}, IndexPath{0, 0}},
                                           {{10, 19.5}, IndexPath{0, 0}},
                                           {{10, 20}, IndexPath{0, 1}},
                                           {{10, 179}, IndexPath{1, 0}},
                                           {{10, 180}, std::nullopt},
                                           {{-1, 10}, std::nullopt}}) {
        EXPECT_EQ(table->indexPathForRowAtPoint(c.p), c.expected) << toString(c.p);
    }
}

TEST_F(TableViewTest, TapsSelectOneRowAndDragsDoNot) {
    model->refuse = "a3";
    load();
    // With rows 44 high, y 100 falls in row 2 (88 to 132), y 10 in row 0 and y 140 in row 3 (132
    // to 176).
    window->tap({50, 100});  // row 2
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
    window->tap({50, 10});
    EXPECT_FALSE(table->cellForRow({0, 2})->isSelected());
    EXPECT_TRUE(table->cellForRow({0, 0})->isSelected());
    window->tap({50, 140});  // the delegate refuses row 3
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 0}));
    // A drag scrolls without selecting.
    window->sendTouch(2, TouchPhase::Began, {50, 150});
    for (int y = 140; y >= 100; y -= 10) {
        advance(10ms);
        window->sendTouch(2, TouchPhase::Moved, {50, double(y)});
    }
    window->sendTouch(2, TouchPhase::Ended, {50, 100});
    // Gives any scrolling left over from the drag time to settle before the offset is read.
    advance(2s);
    EXPECT_GT(table->contentOffset().y, 0);
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 0}));
    // The old row is told before the new one, and the refused tap and the drag left no entry.
    EXPECT_EQ(model->events, (std::vector<std::string>{"select a2", "deselect 2", "select a0"}));
    // Selected state follows the row through reuse.
    table->setContentOffset({0, 0});
    EXPECT_TRUE(table->cellForRow({0, 0})->isSelected());
    EXPECT_FALSE(table->cellForRow({0, 1})->isSelected());
}

TEST_F(TableViewTest, BatchUpdatesKeepTheCellsOfSurvivingRowsUnderTheirNewPaths) {
    model->sections = {{"a", "b", "c", "d"}, {"x", "y"}};
    table->setRowHeight(20);  // every row stays visible
    load();
    // These pointers are compared after the update: the same object under the new path means the
    // cell was moved, not made again.
    auto cellOfC = table->cellForRow({0, 2});
    auto cellOfX = table->cellForRow({1, 0});
    table->selectRow({0, 3}, false);
    int requests = model->cellRequests;

    // Delete b, insert n1 at the top, reload d; insert a section before "x y".
    model->sections = {{"n1", "a", "c", "d2"}, {"new"}, {"x", "y"}};
    table->beginUpdates();
    // Deleting b and inserting n1 above it cancel out for the rows below, so c stays at row 2 and
    // d at row 3, while a moves from 0 to 1. The new section pushes x and y from section 1 to 2.
    table->deleteRows({{0, 1}});
    table->insertRows({{0, 0}});
    table->reloadRows({{0, 3}});
    table->insertSections({1});
    table->endUpdates();

    EXPECT_EQ(table->cellForRow({0, 2}), cellOfC);
    EXPECT_EQ(table->cellForRow({2, 0}), cellOfX);
    EXPECT_EQ(shown(), (std::vector<std::string>{"n1", "a", "c", "d2", "new", "x", "y"}));
    EXPECT_EQ(model->cellRequests - requests, 3);  // n1, d2 and new
    // A reload drops the selection even though the row keeps its path.
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);  // d was reloaded
    EXPECT_EQ(table->contentSize().height, 7 * 20);

    // Deleting a whole section shifts the rest up.
    table->selectRow({2, 1}, false);
    model->sections = {{"n1", "a", "c", "d2"}, {"x", "y"}};
    // Outside beginUpdates and endUpdates a change is a batch of its own. The selected y moves
    // from {2, 1} to {1, 1} and stays selected.
    table->deleteSections({1});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{1, 1}));
    EXPECT_EQ(table->cellForRow({1, 0}), cellOfX);
}

TEST_F(TableViewTest, UpdatesThatDisagreeWithTheDataSourceAreAssertions) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> after;
        std::function<void(TableView&)> change;
    };
    // The first four fail on counts: inserting into two rows promises three, but the data has two.
    // The last two have matching counts (2 - 1 = 1 and 2 + 1 = 3), so only a check of the path
    // itself can catch them.
    const std::vector<Case> cases = {
        {"row inserted but not in the data", {{"a", "b"}, {"x"}}, [](TableView& t) { t.insertRows({{0, 0}}); }},
        {"row deleted but still in the data", {{"a", "b"}, {"x"}}, [](TableView& t) { t.deleteRows({{1, 0}}); }},
        {"data grew without an insert", {{"a", "b", "c"}, {"x"}}, [](TableView& t) { t.reloadRows({{0, 0}}); }},
        {"section count off", {{"a", "b"}}, [](TableView& t) { t.insertSections({2}); }},
        {"deleting a row that never was", {{"a"}, {"x"}}, [](TableView& t) { t.deleteRows({{0, 5}}); }},
        {"inserting past the end", {{"a", "b", "c"}, {"x"}}, [](TableView& t) { t.insertRows({{0, 7}}); }},
    };
    for (const auto& c : cases) {
        // Each case starts again from a valid table; reloadData() discards whatever the previous
        // failed change left behind.
        model->sections = {{"a", "b"}, {"x"}};
        table->setDataSource(model);
        table->reloadData();
        model->sections = c.after;
        EXPECT_THROW(c.change(*table), AssertionFailure) << c.what;
    }
}

TEST_F(TableViewTest, DequeueOfAnUnregisteredIdentifierIsAnAssertion) {
    // The two overloads differ: without a path an unknown identifier just gives null, while with a
    // path the caller is owed a cell and the table asserts.
    EXPECT_EQ(table->dequeueReusableCell("other"), nullptr);
    EXPECT_THROW(table->dequeueReusableCell("other", {0, 0}), AssertionFailure);
}

// Reads the value on screen at this moment of an animation. The view's own alpha() and frame() may
// already hold the end value, so they cannot show progress.
double presentedAlpha(const View& v) { return v.layer()->presentation().opacity; }
Rect presentedFrame(const View& v) { return v.layer()->presentation().frame(); }

TEST_F(TableViewTest, FadedChangesRunOnTheClockAndTheBatchEndsWithThem) {
    model->sections = {{"a", "b", "c", "d"}};
    table->setRowHeight(20);
    auto footer = View::create({0, 0, 10, 30});
    table->setTableFooterView(footer);
    load();
    auto cellOfA = table->cellForRow({0, 0});
    auto cellOfB = table->cellForRow({0, 1});
    auto cellOfC = table->cellForRow({0, 2});
    auto cellOfD = table->cellForRow({0, 3});
    std::vector<bool> finished;

    // Delete b and insert n at the top, faded; reload d, faded.
    model->sections = {{"n", "a", "c", "d2"}};
    // Rows are 20 high. n takes the top, a slides from 0 to 20, c stays at 40 and d2 at 60. Four
    // rows before and after leave the footer at 80.
    table->performBatchUpdates(
        [&] {
            table->deleteRows({{0, 1}}, TableViewRowAnimation::Fade);
            table->insertRows({{0, 0}}, TableViewRowAnimation::Fade);
            table->reloadRows({{0, 3}}, TableViewRowAnimation::Fade);
        },
        [&](bool f) { finished.push_back(f); });
    EXPECT_TRUE(finished.empty()) << "the batch ends with its animations";
    EXPECT_EQ(shown(), (std::vector<std::string>{"n", "a", "c", "d2"})) << "the rows change at once";
    EXPECT_EQ(cellOfB->superview(), table) << "the deleted row's cell stays while it fades";
    EXPECT_EQ(cellOfD->superview(), table) << "so does the reloaded row's old cell";
    EXPECT_EQ(table->cellForRow({0, 2}), cellOfC);
    EXPECT_LT(presentedAlpha(*table->cellForRow({0, 0})), 0.05) << "the inserted row fades in";
    EXPECT_LT(presentedFrame(*cellOfA).origin.y, 1) << "a surviving row slides from its old place";
    EXPECT_EQ(table->cellForRow({0, 1}), cellOfA);
    // Falls inside the animation, so the bounds are loose on both sides and do not fix the curve.
    // The further 200 ms below take it past its end.
    advance(150ms);
    EXPECT_GT(presentedFrame(*cellOfA).origin.y, 2);
    EXPECT_LT(presentedFrame(*cellOfA).origin.y, 18);
    EXPECT_GT(presentedAlpha(*table->cellForRow({0, 0})), 0.2);
    EXPECT_LT(presentedAlpha(*table->cellForRow({0, 0})), 0.8);
    EXPECT_LT(presentedAlpha(*cellOfB), 0.8);
    EXPECT_LT(presentedAlpha(*table->cellForRow({0, 3})), 0.8) << "the reloaded row cross-fades";
    EXPECT_EQ(presentedFrame(*cellOfC).origin.y, 40) << "a row that keeps its place does not move";
    EXPECT_EQ(presentedFrame(*footer).origin.y, 80);
    EXPECT_TRUE(finished.empty());
    advance(200ms);
    EXPECT_EQ(presentedFrame(*cellOfA).origin.y, 20);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(cellOfB->superview(), nullptr) << "faded out: back to the pool";
    EXPECT_EQ(cellOfD->superview(), nullptr);
    // Without the reset the cell would come back from the pool invisible.
    EXPECT_EQ(cellOfB->alpha(), 1) << "ready for its next row";
    EXPECT_EQ(presentedAlpha(*table->cellForRow({0, 0})), 1);
    // The footer was made 10 wide at the origin; the table stretches it to its own width, places
    // it below the last row and keeps its height of 30.
    EXPECT_EQ(footer->frame(), (Rect{0, 80, 156, 30}));
    EXPECT_EQ(table->contentSize().height, 4 * 20 + 30) << "the footer belongs to the content";
    // The pool holds the cells of b and d in no promised order, so either is accepted.
    auto reused = table->dequeueReusableCell("row");
    EXPECT_TRUE(reused == cellOfB || reused == cellOfD);

    // Deleting the top row slides the rows below and the footer up over the fade.
    model->sections = {{"a", "c", "d2"}};
    // With n gone, a goes from 20 to 0 and the footer from 80 to 60. The first check comes before
    // any time passes and shows that a starts from its old place.
    table->deleteRows({{0, 0}}, TableViewRowAnimation::Fade);
    EXPECT_GT(presentedFrame(*cellOfA).origin.y, 19);
    advance(150ms);
    EXPECT_GT(presentedFrame(*cellOfA).origin.y, 0);
    EXPECT_LT(presentedFrame(*cellOfA).origin.y, 20);
    EXPECT_GT(presentedFrame(*footer).origin.y, 60);
    EXPECT_LT(presentedFrame(*footer).origin.y, 80);
    advance(200ms);
    EXPECT_EQ(presentedFrame(*cellOfA).origin.y, 0);
    EXPECT_EQ(presentedFrame(*footer).origin.y, 60);
}

TEST_F(TableViewTest, UnanimatedChangesAndReloadsEndTheBatchAtOnce) {
    model->sections = {{"a", "b", "c"}};
    table->setRowHeight(20);
    load();
    std::vector<bool> finished;
    model->sections = {{"a", "c"}};
    table->performBatchUpdates([&] { table->deleteRows({{0, 1}}); }, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(finished, std::vector<bool>{true}) << "nothing animates: done when the call returns";
    // Two rows remain, so the deleted row's cell has already left the table.
    EXPECT_EQ(table->subviews().size(), 2u);

    // A reload while a row still fades out sends its cell to the pool at once.
    auto cellOfC = table->cellForRow({0, 1});
    model->sections = {{"a"}};
    table->performBatchUpdates([&] { table->deleteRows({{0, 1}}, TableViewRowAnimation::Fade); },
                               [&](bool f) { finished.push_back(f); });
    advance(100ms);
    // Cuts the fade off at 100 ms. The cell must leave the table with its alpha restored, and the
    // batch's completion must be neither lost nor run twice.
    table->reloadData();
    EXPECT_EQ(cellOfC->superview(), nullptr);
    EXPECT_EQ(cellOfC->alpha(), 1);
    advance(300ms);
    EXPECT_EQ(finished.size(), 2u) << "the completion still runs once";
    EXPECT_EQ(shown(), std::vector<std::string>{"a"});
}

TEST_F(TableViewTest, SeparatorsFollowTheirStyleInsetAndColour) {
    window->setBackgroundColor(Color::black());
    model->sections = {rows("a", 10)};
    table->setRowHeight(40);
    load();
    for (auto& c : table->visibleCells()) EXPECT_EQ(c->separatorView(), nullptr) << "none unless asked for";

    const Color grey = Color::white(0.5);
    table->setSeparatorColor(grey);
    table->setSeparatorStyle(TableViewCellSeparatorStyle::SingleLine);
    struct Case {
        EdgeInsets inset;
        // The line is 0.5 high at the bottom of a 40 point row, hence y 39.5. Its width is what
        // the insets leave: 156 - 15 = 141, then 156 - 20 - 10 = 126, then the full 156.
        Rect line;  // in the cell
    } cases[] = {{{0, TableView::kDefaultSeparatorLeftInset, 0, 0}, {15, 39.5, 141, 0.5}},
                 {{0, 20, 0, 10}, {20, 39.5, 126, 0.5}},
                 {{0, 0, 0, 0}, {0, 39.5, 156, 0.5}}};
    for (const auto& c : cases) {
        table->setSeparatorInset(c.inset);
        for (auto& cell : table->visibleCells()) {
            ASSERT_TRUE(cell->separatorView());
            EXPECT_EQ(cell->separatorView()->superview(), cell);
            EXPECT_EQ(cell->subviews().back(), cell->separatorView()) << "above the cell's content";
            EXPECT_EQ(cell->separatorView()->frame(), c.line) << c.inset.left;
            EXPECT_EQ(cell->separatorView()->backgroundColor(), grey);
        }
    }
    // Rows that scroll in get their line too, and the lines show on screen, with the scroll bar.
    table->setShowsVerticalScrollIndicator(true);
    // Ten rows of 40 make 400 points, so 200 is just short of the largest offset, 205. Rows 5 to 9
    // come into view with their tops on multiples of 40, and the scroll bar sits near its lowest
    // position.
    table->setContentOffset({0, 200});
    ASSERT_TRUE(table->verticalScrollIndicator());
    EXPECT_EQ(table->subviews().back(), table->verticalScrollIndicator()) << "above the cells";
    for (auto& cell : table->visibleCells()) ASSERT_TRUE(cell->separatorView() && cell->separatorView()->superview());
    auto surface = renderView(*window);
    ASSERT_TRUE(surface.ok());
    const double scale = surface.value().width / window->bounds().width();
    // Converts points to pixels, as the surface may be larger than the window. Masking with
    // 0xFFFFFF below drops the top byte, so on the black background a nonzero result means
    // something was drawn there.
    auto at = [&](double x, double y) { return surface.value().at(int(x * scale), int(y * scale)); };
    EXPECT_NE(at(60, 39.75) & 0xFFFFFF, 0u) << "a row's bottom line";
    EXPECT_EQ(at(60, 30) & 0xFFFFFF, 0u) << "nothing inside the row";
    EXPECT_NE(at(152.5, 150) & 0xFFFFFF, 0u) << "the bar near the bottom of the right edge";
    EXPECT_EQ(at(152.5, 60) & 0xFFFFFF, 0u) << "above the bar";

    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    // The cell keeps its separator view and merely detaches it, so the pointer is still valid
    // here.
    for (auto& cell : table->visibleCells()) EXPECT_EQ(cell->separatorView()->superview(), nullptr);
}

// A horizontal drag from (x0, y) to (x1, y) in 10 ms steps of 10 points; the finger rests 10 ms
// before it lifts, so only how far the row went decides.
void swipe(Window& w, double y, double x0, double x1, uint64_t id = 7) {
    w.sendTouch(id, TouchPhase::Began, {x0, y});
    // The sign of the step picks the loop's end test. From 150 to 120 the finger moves to 140, 130
    // and 120; a distance that is not a multiple of 10 would stop short and make up the rest in
    // the final event.
    const double step = x1 < x0 ? -10 : 10;
    for (double x = x0 + step; step < 0 ? x >= x1 : x <= x1; x += step) {
        dispatch::advance(10ms);
        w.sendTouch(id, TouchPhase::Moved, {x, y});
    }
    dispatch::advance(10ms);
    w.sendTouch(id, TouchPhase::Ended, {x1, y});
}

TEST_F(TableViewTest, ASidewaysPanOpensAnEditableRowOverItsActionsAndATapOnOneRunsItAndClosesTheRow) {
    model->editable = {"a1"};
    model->actionTitles = {"Clear", "More"};
    load();
    swipe(*window, 66, 150, 10);  // row 1, far enough for both actions
    ASSERT_EQ(table->swipedRow(), (IndexPath{0, 1}));
    // The finger travels 140 points but the row settles at the full 148, two actions of 74. The
    // offset is already the final one when the finger lifts; the frame is read after a second.
    EXPECT_EQ(table->swipeOffset(), -2 * TableView::kRowActionWidth);
    advance(1s);
    EXPECT_EQ(table->cellForRow({0, 1})->frame(), (Rect{-148, 44, 156, 44}));
    EXPECT_EQ(table->contentOffset(), (Point{0, 0})) << "a row's swipe does not scroll";
    // The first action at the right edge, behind the slid cell.
    auto buttons = table->swipeActionViews();
    ASSERT_EQ(buttons.size(), 2u);
    // Converted to the table's coordinates because the buttons sit in a view of their own. The
    // first spans 82 to 156 and the second 8 to 82, where the slid cell's right edge ends.
    EXPECT_EQ(buttons[0]->convertRectTo(buttons[0]->bounds(), table.get()), (Rect{82, 44, 74, 44}));
    EXPECT_EQ(buttons[1]->convertRectTo(buttons[1]->bounds(), table.get()), (Rect{8, 44, 74, 44}));
    const auto& subs = table->subviews();
    // Later subviews are drawn on top, so the actions' container has to come before the cell.
    EXPECT_LT(std::find(subs.begin(), subs.end(), buttons[0]->superview()) - subs.begin(),
              std::find(subs.begin(), subs.end(), table->cellForRow({0, 1})) - subs.begin());
    // x 120 lies in the first action, 82 to 156. Its handler runs between the begin and end
    // callbacks.
    window->tap({120, 66});
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1", "Clear 1", "end 1"}));
    EXPECT_FALSE(table->swipedRow());
    EXPECT_FALSE(table->indexPathForSelectedRow()) << "the tap on the action selects nothing";
    advance(1s);
    EXPECT_EQ(table->cellForRow({0, 1})->frame(), table->rectForRow({0, 1}));
    EXPECT_TRUE(table->swipeActionViews().empty());
}

TEST_F(TableViewTest, ARowOpensOnlyWhenEditableAndFarEnoughAndATapOrAVerticalDragClosesIt) {
    model->editable = {"a1", "a2"};
    load();
    swipe(*window, 22, 150, 10);  // row 0 may not be edited
    advance(2s);
    swipe(*window, 66, 150, 120);  // 20 of 74 points: closes again
    EXPECT_FALSE(table->swipedRow());
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1", "end 1"}));
    // A flick opens it however short.
    window->sendTouch(8, TouchPhase::Began, {150, 66});
    for (double x : {140.0, 120.0}) {
        dispatch::advance(10ms);
        window->sendTouch(8, TouchPhase::Moved, {x, 66});
    }
    window->sendTouch(8, TouchPhase::Ended, {120, 66});
    EXPECT_EQ(table->swipedRow(), (IndexPath{0, 1}));
    EXPECT_EQ(table->swipeOffset(), -TableView::kRowActionWidth);
    // A tap on the row itself closes it without selecting.
    window->tap({20, 66});
    EXPECT_FALSE(table->swipedRow());
    EXPECT_FALSE(table->indexPathForSelectedRow());
    // Opening another row closes the open one.
    swipe(*window, 66, 150, 10);
    swipe(*window, 110, 150, 10);
    EXPECT_EQ(table->swipedRow(), (IndexPath{0, 2}));
    // A vertical drag closes it and scrolls.
    window->sendTouch(9, TouchPhase::Began, {50, 150});
    for (int y = 140; y >= 100; y -= 10) {
        advance(10ms);
        window->sendTouch(9, TouchPhase::Moved, {50, double(y)});
    }
    window->sendTouch(9, TouchPhase::Ended, {50, 100});
    advance(2s);
    EXPECT_FALSE(table->swipedRow());
    EXPECT_GT(table->contentOffset().y, 0);
    // Four begin and end pairs: the short swipe, the flick closed by a tap, row 1 closed by
    // opening row 2, and row 2 closed by the vertical drag. Row 0 never began, as it is not
    // editable.
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1", "end 1", "begin 1", "end 1", "begin 1", "end 1",
                                                       "begin 2", "end 2"}));
}

TEST_F(TableViewTest, AnOpenRowFollowsItsRowThroughUpdatesAndEndsWhenDeletedOrClosedInCode) {
    model->editable = {"a1", "a2"};
    load();
    swipe(*window, 66, 150, 10);
    model->sections[0].insert(model->sections[0].begin(), "new");
    // Row 1 becomes row 2, so the open cell and its action move down from 44 to 88 with the slide
    // of -74 kept.
    table->insertRows({{0, 0}});
    EXPECT_EQ(table->swipedRow(), (IndexPath{0, 2}));
    EXPECT_EQ(table->cellForRow({0, 2})->frame(), (Rect{-74, 88, 156, 44}));
    EXPECT_EQ(table->swipeActionViews()[0]->convertRectTo(table->swipeActionViews()[0]->bounds(), table.get()),
              (Rect{82, 88, 74, 44}));
    // The sections now begin new, a0, a1, a2, so index 2 is the open a1.
    model->sections[0].erase(model->sections[0].begin() + 2);
    table->deleteRows({{0, 2}});
    EXPECT_FALSE(table->swipedRow());
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1"})) << "told once the table's change is done";
    // Runs the work the table had put off. The end callback carries row 2, the path the row had
    // when it was deleted.
    drain();
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1", "end 2"}));
    // Closed in code without animation: at once.
    swipe(*window, 110, 150, 10);  // a2, now row 2
    // Unlike the deletion above, this resets the frame and logs the end before returning, with no
    // drain() needed.
    table->closeSwipedRow(false);
    EXPECT_FALSE(table->swipedRow());
    EXPECT_EQ(table->cellForRow({0, 2})->frame(), table->rectForRow({0, 2}));
    EXPECT_EQ(model->events, (std::vector<std::string>{"begin 1", "end 2", "begin 2", "end 2"}));
    table->closeSwipedRow(false);
    EXPECT_EQ(model->events.size(), 4u) << "nothing open, nothing told";
}

}  // namespace
}  // namespace kestros::ui
