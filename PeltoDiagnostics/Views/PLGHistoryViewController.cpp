/*
 * Shows the history as a table. loadView makes the table, which viewDidLoad then needs in order to
 * register the cell type and name the controller as data source; from there the table asks for the
 * row count and the cells. Each cell stacks two labels, filled with a suite name and a 12-hour
 * time.
 */
#include "PeltoDiagnostics/Views/PLGHistoryViewController.h"

#include <ctime>

#include "PeltoDiagnostics/Support/DALocalizedString.h"

namespace diagnostics {

using namespace kestros::ui;

std::shared_ptr<PLGHistoryViewCell> PLGHistoryViewCell::create(int /*style*/, std::string reuseIdentifier) {
    // Always the subtitle style, whatever was asked for.
    auto cell = makeView<PLGHistoryViewCell>(std::move(reuseIdentifier));
    cell->setUp();
    return cell;
}

PLGHistoryViewCell::PLGHistoryViewCell(std::string reuseIdentifier) : TableViewCell(std::move(reuseIdentifier)) {}

void PLGHistoryViewCell::setUp() {
    textLabel_ = Label::create();
    textLabel_->setTextColor(Color::whiteColor());
    textLabel_->setFont(Font::system(16));
    detailTextLabel_ = Label::create();
    detailTextLabel_->setTextColor(Color::white(0.6));
    detailTextLabel_->setFont(Font::system(13));
    addSubview(textLabel_);
    addSubview(detailTextLabel_);
}

void PLGHistoryViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    Rect b = bounds();
    // In a cell 44 high the upper label gets 24 and the lower one 20, starting at 22, so they
    // overlap by 2. The max calls keep a cell narrower than 16 from giving a negative width.
    double h = b.height() / 2;
    textLabel_->setFrame({8, 0, std::max(0.0, b.width() - 16), h + 2});
    detailTextLabel_->setFrame({8, h, std::max(0.0, b.width() - 16), h - 2});
}

PLGHistoryViewController::PLGHistoryViewController() = default;

void PLGHistoryViewController::loadView() {
    tableView_ = TableView::create();
    setView(tableView_);
}

void PLGHistoryViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(DALocalizedString("HISTORY"));
    // cellForRow dequeues by this identifier, so it is registered before the table has a data
    // source to ask.
    tableView_->registerCell(kPLGHistoryCellReuseIdentifier, [] {
        return PLGHistoryViewCell::create(0, kPLGHistoryCellReuseIdentifier);
    });
    tableView_->setAllowsSelection(false);
    tableView_->setBackgroundColor(Color::black());
    // shared_from_this needs a shared_ptr that already owns the controller; the cast then crosses
    // to its data source base.
    tableView_->setDataSource(std::dynamic_pointer_cast<TableViewDataSource>(shared_from_this()));
}

int PLGHistoryViewController::numberOfRows(TableView& /*t*/, int /*section*/) { return int(history_.size()); }

TableViewCellPtr PLGHistoryViewController::cellForRow(TableView& t, IndexPath p) {
    // The static cast holds because the cell registered under this identifier is a
    // PLGHistoryViewCell.
    auto cell = std::static_pointer_cast<PLGHistoryViewCell>(t.dequeueReusableCell(kPLGHistoryCellReuseIdentifier, p));
    if (p.row >= 0 && size_t(p.row) < history_.size()) {
        const auto& entry = history_[size_t(p.row)];
        cell->textLabel()->setText(entry.suiteName);
        cell->detailTextLabel()->setText(shortTime(entry.time));
    }
    return cell;
}

std::string PLGHistoryViewController::shortTime(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    // Hour 0 becomes 12 AM, 12 stays 12 PM, and 13:05 reads 1:05 PM.
    int hour = local.tm_hour % 12;
    if (hour == 0) hour = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

}  // namespace diagnostics
