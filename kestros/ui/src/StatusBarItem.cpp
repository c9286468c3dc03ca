/*
 * Decides which item describes the status bar and handles taps on its title. An item holds pending
 * and committed state, and taps look at the committed one. The shared bar starts at its key
 * controller, climbs through the parents to the first provider that returns an item, and otherwise
 * uses the default item.
 */
#include "kestros/ui/StatusBarItem.h"

#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

std::shared_ptr<VUKStatusBarItem> VUKStatusBarItem::create() { return std::make_shared<VUKStatusBarItem>(); }

std::shared_ptr<VUKStatusBarItem> VUKStatusBarItem::copy() const {
    // The log of commits isn't carried over; the copy starts with its own.
    auto c = create();
    c->pending_ = pending_;
    c->committed_ = committed_;
    return c;
}

void VUKStatusBarItem::commitChanges(bool animated) {
    committed_ = pending_;
    commits_.push_back(animated);
}

bool VUKStatusBarItem::titleTapped() {
    // A pending change to titleTappable has no effect until commitChanges.
    if (!committed_.titleTappable) return false;
    notify::NotificationCenter::defaultCenter().post(kStatusBarTitleTappedNotification, this);
    return true;
}

VUKApplicationStatusBar& VUKApplicationStatusBar::shared() {
    static VUKApplicationStatusBar bar;
    return bar;
}

VUKApplicationStatusBar::VUKApplicationStatusBar() { resetForTesting(); }

void VUKApplicationStatusBar::resetForTesting() {
    default_ = VUKStatusBarItem::create();
    key_.reset();
    view_ = View::create();
    appearanceUpdates_ = 0;
}

VUKStatusBarItemPtr VUKApplicationStatusBar::inheritedItemFor(const ViewController& vc) const {
    // Bounded by the depth of the controller tree: parents never form a cycle.
    for (auto parent = vc.parentViewController(); parent; parent = parent->parentViewController())
        if (auto* p = dynamic_cast<VUKStatusBarItemProvider*>(parent.get()))
            if (auto item = p->applicationStatusBarItem()) return item;
    return default_;
}

VUKStatusBarItemPtr VUKApplicationStatusBar::itemFor(ViewController& vc) const {
    // The controller's own item wins; a provider that returns null passes the question up to its
    // parents.
    if (auto* p = dynamic_cast<VUKStatusBarItemProvider*>(&vc))
        if (auto item = p->applicationStatusBarItem()) return item;
    return inheritedItemFor(vc);
}

void VUKApplicationStatusBar::setStatusBarKeyController(std::weak_ptr<ViewController> vc) {
    key_ = std::move(vc);
    setNeedsStatusBarAppearanceUpdate();
}

VUKStatusBarItemPtr VUKApplicationStatusBar::currentItem() const {
    // The key is held weakly, so a destroyed key controller leads back to the default item.
    if (auto key = key_.lock()) return itemFor(*key);
    return default_;
}

void VUKApplicationStatusBar::setNeedsStatusBarAppearanceUpdate() {
    ++appearanceUpdates_;
    currentItem();
}

bool VUKApplicationStatusBar::tapTitle() { return currentItem()->titleTapped(); }

}  // namespace kestros::ui
