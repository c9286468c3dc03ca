/*
 * Gives the bookmarks mode its localized title, its mark in the activity record and its page. The
 * title is read once at construction, and a later change of language does not alter it.
 */
#include "PeltoMaps/Lists/PeltoBookmarksListViewController.h"

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "kestros/ui/Color.h"

namespace peltomaps {

PeltoBookmarksListViewController::PeltoBookmarksListViewController()
    : title_(MapsLocalizedString("Bookmarks [Pelto]")) {}

std::shared_ptr<PeltoBookmarksListViewController> PeltoBookmarksListViewController::create() {
    return std::make_shared<PeltoBookmarksListViewController>();
}

void PeltoBookmarksListViewController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity) {
    activity.setCollectionsMode(MapsActivityCollectionsModeBookmarks);
}

kestros::ui::ViewControllerPtr PeltoBookmarksListViewController::viewController() {
    // Built on the first call and kept, so later calls return the same page.
    if (!page_) {
        page_ = kestros::ui::ViewController::create();
        page_->setTitle(title_);
        page_->view()->setBackgroundColor(kestros::ui::Color::black());
    }
    return page_;
}

}  // namespace peltomaps
