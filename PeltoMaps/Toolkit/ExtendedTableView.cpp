/*
 * A table view that hands changes of its rows, sections and data source to the base class and then
 * tells its delegate that the content changed. Between beginUpdates and endUpdates the notices are
 * held back, and the end of the outermost block gives a single one, even if nothing changed in it.
 * The two calls must therefore be paired.
 */
#include "PeltoMaps/Toolkit/ExtendedTableView.h"

namespace peltomaps {

using kestros::ui::IndexPath;
using kestros::ui::TableView;
using kestros::ui::TableViewRowAnimation;

std::shared_ptr<ExtendedTableView> ExtendedTableView::create(const kestros::ui::Rect& frame) {
    return TableView::createOfClass<ExtendedTableView>(frame);
}

void ExtendedTableView::setTableDelegate(std::weak_ptr<kestros::ui::TableViewDelegate> d) {
    // The copy is taken before d is moved into the base call; later notices go through this weak
    // reference.
    delegate_ = d;
    TableView::setTableDelegate(std::move(d));
}

void ExtendedTableView::setDataSource(std::weak_ptr<kestros::ui::TableViewDataSource> d) {
    TableView::setDataSource(std::move(d));
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::beginUpdates() {
    ++countOfActiveUpdateBlocks_;
    TableView::beginUpdates();
}

void ExtendedTableView::endUpdates() {
    // The count must drop before the notice below is tried. With two nested blocks, the first end
    // leaves 1 and stays silent, and the second reaches 0 and reports.
    --countOfActiveUpdateBlocks_;
    TableView::endUpdates();
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::insertSections(const std::vector<int>& sections) {
    TableView::insertSections(sections);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::deleteSections(const std::vector<int>& sections) {
    TableView::deleteSections(sections);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::reloadSections(const std::vector<int>& sections) {
    TableView::reloadSections(sections);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    TableView::insertRows(paths, a);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    TableView::deleteRows(paths, a);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
    TableView::reloadRows(paths, a);
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::reloadData() {
    TableView::reloadData();
    _noteDataSourceChangedIfPossible();
}

void ExtendedTableView::_noteDataSourceChangedIfPossible() {
    if (countOfActiveUpdateBlocks_ != 0) return;
    // A delegate that is gone, or that is not an ExtendedTableViewDelegate, gives null and gets no
    // notice; otherwise the shared pointer keeps it alive through the call.
    auto delegate = std::dynamic_pointer_cast<ExtendedTableViewDelegate>(delegate_.lock());
    if (delegate) delegate->extendedTableViewDataSourceContentDidChange(*this);
}

}  // namespace peltomaps
