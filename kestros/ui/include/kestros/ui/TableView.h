#pragma once

// A scroll view of rows in sections. Rows come from a data source as cells; only the rows that
// meet the visible bounds have cells, and cells that scroll out go to a pool per reuse identifier
// for dequeueReusableCell. Row changes (insert, delete, reload of rows and sections) take effect
// in the table's rows at once; inside beginUpdates/endUpdates they are checked together against
// the data source's new counts, and a mismatch is an assertion. A row change may be animated: the
// cells of deleted rows fade out where they were, those of inserted rows fade in, a reloaded row
// cross-fades, and the surviving rows and the footer slide to their new places, all over
// kRowAnimationDuration on the layers' clock. A footer view sits below the last row and belongs to
// the content. Each row can carry a separator line along its bottom edge.
//
// Swipe to edit: a leftward horizontal pan on a row the delegate lets edit slides the row's cell
// aside over the row's actions (kRowActionWidth each, from the right edge); let go past half of
// them (or flicked) the row stays open, else it closes. One row is open at a time. A tap on an
// action runs its handler and closes the row; a tap elsewhere, or a vertical drag of the table,
// only closes it. The delegate hears willBeginEditingRow when a row starts to open and
// didEndEditingRow once it is closed; a row deleted or reloaded away while open ends as well.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/ScrollView.h"

namespace kestros::ui {

class TableView;
class Image;

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

// How a row change shows. None: at once. Fade: the row's cell fades in or out.
enum class TableViewRowAnimation { None, Fade };

enum class TableViewCellSeparatorStyle { None, SingleLine };

class TableViewCell : public View {
public:
    static std::shared_ptr<TableViewCell> create(std::string reuseIdentifier);

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s, bool animated) { selected_ = s; }
    // Called when the table hands the cell out again; resets selection.
    virtual void prepareForReuse() { selected_ = false; }
    std::string className() const override { return "TableViewCell"; }
    // The separator line the table keeps above the cell's content, along its bottom edge;
    // nullptr while the table draws none.
    const ViewPtr& separatorView() const { return separator_; }

    explicit TableViewCell(std::string reuseIdentifier) : View(Rect{}), reuseIdentifier_(std::move(reuseIdentifier)) {}

private:
    friend class TableView;
    std::string reuseIdentifier_;
    bool selected_ = false;
    ViewPtr separator_;
};

using TableViewCellPtr = std::shared_ptr<TableViewCell>;

// An action behind a row: style 1 is destructive (a red background), others grey.
struct TableViewRowAction {
    int style = 0;
    std::string title;
    std::shared_ptr<Image> image;
    Color tint = Color::whiteColor();
    std::function<void(IndexPath)> handler;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView& t) { return 1; }
    virtual int numberOfRows(TableView& t, int section) = 0;
    virtual TableViewCellPtr cellForRow(TableView& t, IndexPath p) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // A negative height means the table's rowHeight.
    virtual double heightForRow(TableView& t, IndexPath p) { return -1; }
    // May redirect the selection or refuse it (nullopt).
    virtual std::optional<IndexPath> willSelectRow(TableView& t, IndexPath p) { return p; }
    virtual void didSelectRow(TableView& t, IndexPath p) {}
    virtual void didDeselectRow(TableView& t, IndexPath p) {}
    virtual void willDisplayCell(TableView& t, TableViewCell& cell, IndexPath p) {}
    virtual void didEndDisplayingCell(TableView& t, TableViewCell& cell, IndexPath p) {}
    // Swipe to edit (see above): rows are not editable unless the delegate says so.
    virtual bool canEditRow(TableView& t, IndexPath p) { return false; }
    virtual std::vector<TableViewRowAction> editActionsForRow(TableView& t, IndexPath p) { return {}; }
    virtual void willBeginEditingRow(TableView& t, IndexPath p) {}
    virtual void didEndEditingRow(TableView& t, IndexPath p) {}
};

class TableView : public ScrollView {
public:
    static std::shared_ptr<TableView> create(const Rect& frame = {});
    // A table of a subclass (its constructor takes the frame), set up as create() sets one up.
    template <class T>
    static std::shared_ptr<T> createOfClass(const Rect& frame = {}) {
        auto t = makeView<T>(frame);
        TableView& table = *t;
        table.setUp();
        table.setUpTable();
        return t;
    }
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kRowAnimationDuration = 0.3;
    static constexpr double kDefaultSeparatorLeftInset = 15;

    void setDataSource(std::weak_ptr<TableViewDataSource> d);
    // Also the scroll view delegate.
    void setTableDelegate(std::weak_ptr<TableViewDelegate> d);
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);

    // Separators: one line of one device pixel along each row's bottom edge, inset from the
    // sides. Tables start without them (the system's tables draw none); a table that wants
    // lines asks for SingleLine.
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    Color separatorColor() const { return separatorColor_; }
    void setSeparatorColor(Color c);
    // Only left and right count.
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets e);

    // The view below the last row, as wide as the table, of its own height; the content ends
    // with it. nullptr takes it away.
    const ViewPtr& tableFooterView() const { return footer_; }
    void setTableFooterView(ViewPtr footer);

    // Cells that dequeueReusableCell(identifier, path) makes when the pool is empty.
    void registerCell(const std::string& identifier, std::function<TableViewCellPtr()> factory);
    // A pooled cell, or nullptr.
    TableViewCellPtr dequeueReusableCell(const std::string& identifier);
    // A pooled or newly made cell; an identifier that was never registered is an assertion.
    TableViewCellPtr dequeueReusableCell(const std::string& identifier, IndexPath p);

    // Asks the data source again for everything; visible cells go back to the pools.
    void reloadData();
    int numberOfSections() const { return int(sections_.size()); }
    int numberOfRows(int section) const;
    Rect rectForRow(IndexPath p) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    // The cell of a visible row, or nullptr.
    TableViewCellPtr cellForRow(IndexPath p) const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::vector<TableViewCellPtr> visibleCells() const;

    // Selection: one row at a time. The calls do not tell the delegate; taps do.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a);
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRow(IndexPath p, bool animated);
    void deselectRow(IndexPath p, bool animated);

    // Swipe to edit: the row being swiped or open, how far its cell is slid (0 closed, minus the
    // actions' width open), and the views of its actions (right to left).
    static constexpr double kRowActionWidth = 74;
    std::optional<IndexPath> swipedRow() const;
    double swipeOffset() const { return swipe_ ? swipe_->offset : 0; }
    std::vector<ViewPtr> swipeActionViews() const;
    // Closes the open row; the delegate hears didEndEditingRow. Nothing when no row is open.
    void closeSwipedRow(bool animated);

    // Batch updates: deletions and reloads name old index paths, insertions new ones.
    void beginUpdates();
    void endUpdates();
    // The batch of the changes that updates makes; completion runs once the batch's row
    // animations have ended (true) or were cut short (false), and at once when nothing animates.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion);
    void insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::None);
    void deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::None);
    void reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::None);
    void insertSections(const std::vector<int>& sections);
    void deleteSections(const std::vector<int>& sections);
    void reloadSections(const std::vector<int>& sections);

    void layoutSubviews() override;
    std::string className() const override { return "TableView"; }

    explicit TableView(const Rect& frame) : ScrollView(frame) {}

protected:
    void contentOffsetChanged() override { tile(); }

private:
    struct Updates {
        std::vector<IndexPath> insertedRows, deletedRows, reloadedRows;
        std::vector<int> insertedSections, deletedSections, reloadedSections;
        // The faded rows: inserted ones by new path, deleted and reloaded ones by old path.
        std::vector<IndexPath> fadeIn, fadeOut, fadeReload;
        std::vector<std::function<void(bool)>> completions;
    };
    void addRows(std::vector<IndexPath> Updates::*list, const std::vector<IndexPath>& paths,
                 std::vector<IndexPath> Updates::*faded, TableViewRowAnimation a);
    void applySeparator(TableViewCell& cell) const;
    void placeFooter(double rowsHeight);
    void finishOutgoing();
    std::optional<IndexPath> shiftOldToNew(IndexPath p, const Updates& u) const;
    void setUpTable();
    void ensureLoaded();
    void loadCounts();
    void computeHeights();
    void tile();
    void recycle(IndexPath p, const TableViewCellPtr& cell);
    void handleTap();
    void applyUpdates(const Updates& u);
    std::optional<IndexPath> mapOldToNew(IndexPath p, const Updates& u) const;
    // Swipe to edit.
    struct Swipe {
        IndexPath row;
        std::vector<TableViewRowAction> actions;
        ViewPtr actionsView;
        std::vector<ViewPtr> buttons;
        double offset = 0;
        double panStart = 0;
    };
    void setUpSwipe();
    bool swipeShouldBegin();
    void handleSwipePan();
    void setSwipeOffset(double offset, bool animated);
    // Drops the swipe state; the delegate hears didEndEditingRow at once, or later on the main
    // queue when the table is in the middle of its own changes.
    void endSwipe(bool animated, bool tellLater);
    Rect cellFrame(IndexPath p) const;

    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = kDefaultRowHeight;
    bool allowsSelection_ = true;
    bool loaded_ = false;
    bool tiling_ = false;
    // Row heights per section and the y of each row's top.
    std::vector<std::vector<double>> sections_;
    std::vector<std::vector<double>> tops_;
    std::map<IndexPath, TableViewCellPtr> visible_;
    std::map<std::string, std::vector<TableViewCellPtr>> pool_;
    std::map<std::string, std::function<TableViewCellPtr()>> factories_;
    std::optional<IndexPath> selected_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    int updateDepth_ = 0;
    Updates updates_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::None;
    Color separatorColor_ = Color::white(0.3);
    EdgeInsets separatorInset_{0, kDefaultSeparatorLeftInset, 0, 0};
    ViewPtr footer_;
    double rowsHeight_ = 0;
    // Cells of deleted or reloaded rows still fading out, with their old paths; they go to the
    // pools when the fade ends.
    std::vector<std::pair<IndexPath, TableViewCellPtr>> outgoing_;
    uint64_t outgoingGeneration_ = 0;
    std::optional<Swipe> swipe_;
    std::shared_ptr<PanGestureRecognizer> swipePan_;
};

}  // namespace kestros::ui
