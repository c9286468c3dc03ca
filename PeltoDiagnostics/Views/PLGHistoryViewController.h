#pragma once

// The list of test suites run in this session: one row per entry {"suiteName", "time"}, the time
// in the short time style. Main thread.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace diagnostics {

inline constexpr char kPLGHistoryCellReuseIdentifier[] = "PLGHistoryCell";

struct PLGHistoryEntry {
    std::string suiteName;
    std::chrono::system_clock::time_point time;
};

// A subtitle cell (style 3): text over detail text.
class PLGHistoryViewCell : public kestros::ui::TableViewCell {
public:
    static std::shared_ptr<PLGHistoryViewCell> create(int style, std::string reuseIdentifier);
    explicit PLGHistoryViewCell(std::string reuseIdentifier);
    int style() const { return 3; }
    const std::shared_ptr<kestros::ui::Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<kestros::ui::Label>& detailTextLabel() const { return detailTextLabel_; }
    void layoutSubviews() override;
    std::string className() const override { return "PLGHistoryViewCell"; }

private:
    void setUp();
    std::shared_ptr<kestros::ui::Label> textLabel_, detailTextLabel_;
};

class PLGHistoryViewController : public kestros::ui::ViewController, public kestros::ui::TableViewDataSource {
public:
    PLGHistoryViewController();
    void setHistory(std::vector<PLGHistoryEntry> history) { history_ = std::move(history); }
    const std::vector<PLGHistoryEntry>& history() const { return history_; }

    void loadView() override;
    void viewDidLoad() override;
    const std::shared_ptr<kestros::ui::TableView>& tableView() const { return tableView_; }

    int numberOfSections(kestros::ui::TableView& t) override { return 1; }
    int numberOfRows(kestros::ui::TableView& t, int section) override;
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    std::string className() const override { return "PLGHistoryViewController"; }

    // The short time style of the current locale, no date.
    static std::string shortTime(std::chrono::system_clock::time_point t);

private:
    std::vector<PLGHistoryEntry> history_;
    std::shared_ptr<kestros::ui::TableView> tableView_;
};

}  // namespace diagnostics
