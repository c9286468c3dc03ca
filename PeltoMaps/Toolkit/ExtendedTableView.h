#pragma once

// A table view that tells its delegate when its content changed: once per outermost
// begin/end-updates bracket, once per change outside brackets. Main thread only.

#include <memory>
#include <vector>

#include "kestros/ui/TableView.h"

namespace peltomaps {

class ExtendedTableView;

// A table delegate that wants the content-change notes; other delegates never get them.
class ExtendedTableViewDelegate : public kestros::ui::TableViewDelegate {
public:
    virtual void extendedTableViewDataSourceContentDidChange(ExtendedTableView& tableView) = 0;
};

class ExtendedTableView : public kestros::ui::TableView {
public:
    static std::shared_ptr<ExtendedTableView> create(const kestros::ui::Rect& frame = {});

    void setTableDelegate(std::weak_ptr<kestros::ui::TableViewDelegate> d);
    std::shared_ptr<kestros::ui::TableViewDelegate> tableDelegate() const { return delegate_.lock(); }
    void setDataSource(std::weak_ptr<kestros::ui::TableViewDataSource> d);

    void beginUpdates();
    void endUpdates();
    void insertSections(const std::vector<int>& sections);
    void deleteSections(const std::vector<int>& sections);
    void reloadSections(const std::vector<int>& sections);
    void insertRows(const std::vector<kestros::ui::IndexPath>& paths,
                    kestros::ui::TableViewRowAnimation a = kestros::ui::TableViewRowAnimation::None);
    void deleteRows(const std::vector<kestros::ui::IndexPath>& paths,
                    kestros::ui::TableViewRowAnimation a = kestros::ui::TableViewRowAnimation::None);
    void reloadRows(const std::vector<kestros::ui::IndexPath>& paths,
                    kestros::ui::TableViewRowAnimation a = kestros::ui::TableViewRowAnimation::None);
    void reloadData();

    int countOfActiveUpdateBlocks() const { return countOfActiveUpdateBlocks_; }
    std::string className() const override { return "ExtendedTableView"; }

    explicit ExtendedTableView(const kestros::ui::Rect& frame) : TableView(frame) {}

private:
    void _noteDataSourceChangedIfPossible();

    std::weak_ptr<kestros::ui::TableViewDelegate> delegate_;
    int32_t countOfActiveUpdateBlocks_ = 0;
};

}  // namespace peltomaps
