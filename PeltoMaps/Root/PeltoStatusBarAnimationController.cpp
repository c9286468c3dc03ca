/*
 * Keeps a status-bar item for each page held by a shared pointer, decides whether a touch belongs
 * to the bar, and crossfades between two items. A crossfade starts with prepareForViewController,
 * which builds the views; runTransition then hands the controller to a transition object, which
 * moves it through setProgress and ends it with completeTransition. The item table is one static
 * map without a lock, shared by all pages.
 */
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"

#include <map>
#include <mutex>

#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/TextField.h"
#include "kestros/ui/Window.h"

namespace peltomaps {

using namespace kestros;

namespace {

// The wrist bar: one line of title text over the page.
constexpr double kStatusBarHeightPoints = 19.0;

// The weak owner lets the table notice that a page is gone without keeping it alive.
struct ItemSlot {
    std::weak_ptr<const ui::ViewController> owner;
    PeltoStatusBarItemPtr item;
};

// Items by page; a page that is gone frees its slot the next time the table is used.
std::map<const ui::ViewController*, ItemSlot>& itemsByPage() {
    static std::map<const ui::ViewController*, ItemSlot> items;
    return items;
}

}  // namespace

double PeltoStatusBarHeight() { return kStatusBarHeightPoints; }

bool PeltoStatusBarAreaContains(ui::Point screenPoint) {
    // The lower edge is excluded: y 18.9 is in the bar, y 19 is not.
    if (!(screenPoint.y >= 0 && screenPoint.y < PeltoStatusBarHeight())) return false;
    // The hit view may be a plain view inside a cell or button, so its ancestors are checked too.
    for (auto v = ui::Window::hitTestScreen(screenPoint); v; v = v->superview()) {
        if (std::dynamic_pointer_cast<ui::TableViewCell>(v) || std::dynamic_pointer_cast<ui::TextField>(v) ||
            std::dynamic_pointer_cast<ui::ButtonView>(v))
            return false;
    }
    return true;
}

std::shared_ptr<PeltoStatusBarItem> PeltoStatusBarItem::create(std::string title) {
    auto item = std::make_shared<PeltoStatusBarItem>();
    item->title_ = std::move(title);
    return item;
}

// Expired slots are swept before the lookup because the key is a bare address: a new page
// allocated where an old one lived would otherwise get the old page's item.
std::shared_ptr<PeltoStatusBarItem> PeltoStatusBarItem::itemForViewController(const ui::ViewController& vc) {
    auto& items = itemsByPage();
    for (auto it = items.begin(); it != items.end();) {
        if (it->second.owner.expired()) it = items.erase(it);
        else ++it;
    }
    auto found = items.find(&vc);
    if (found != items.end()) return found->second.item;
    // The page's title is read just this once; later changes to it reach a stored item through
    // setTitle.
    auto item = create(vc.title());
    std::weak_ptr<const ui::ViewController> owner;
    try {
        owner = std::static_pointer_cast<const ui::ViewController>(vc.shared_from_this());
    } catch (const std::bad_weak_ptr&) {
        return item;  // a page not held by a shared pointer keeps no item
    }
    items[&vc] = ItemSlot{owner, item};
    return item;
}

// The copy also takes over the pending flag and the commit count.
std::shared_ptr<PeltoStatusBarItem> PeltoStatusBarItem::copy() const {
    auto item = std::make_shared<PeltoStatusBarItem>(*this);
    return item;
}

void PeltoStatusBarItem::setTitle(std::string title) {
    // Setting the same title again marks nothing as pending.
    if (title == title_) return;
    title_ = std::move(title);
    pending_ = true;
}

void PeltoStatusBarItem::setTitleColor(std::optional<ui::Color> color) {
    if (color == titleColor_) return;
    titleColor_ = color;
    pending_ = true;
}

void PeltoStatusBarItem::commitAnimated(bool) {
    pending_ = false;
    ++commits_;
}

std::shared_ptr<PeltoStatusBarAnimationController> PeltoStatusBarAnimationController::initWithFromItem(
    PeltoStatusBarItemPtr fromItem, PeltoStatusBarItemPtr toItem) {
    return std::make_shared<PeltoStatusBarAnimationController>(std::move(fromItem), std::move(toItem));
}

void PeltoStatusBarAnimationController::prepareForViewController(ui::ViewController& vc) {
    double width = ui::Screen::main().bounds().size.width;
    ui::Rect barFrame{{0, 0}, {width, PeltoStatusBarHeight()}};
    container_ = ui::View::create(barFrame);
    container_->setBackgroundColor(ui::Color::black());
    container_->setClipsToBounds(true);
    // A null item still gets a label, with empty text, so a fade from or to nothing works the same
    // way.
    auto makeItemView = [&](const PeltoStatusBarItemPtr& item) {
        auto label = ui::Label::create(ui::Rect{{0, 0}, barFrame.size}, item ? item->title() : std::string());
        if (item && item->titleColor()) label->setTextColor(*item->titleColor());
        container_->addSubview(label);
        return std::static_pointer_cast<ui::View>(label);
    };
    fromView_ = makeItemView(from_);
    toView_ = makeItemView(to_);
    // Starts with the from item opaque and the to item transparent, before the container is shown.
    setProgress(0);
    vc.view()->addSubview(container_);
}

void PeltoStatusBarAnimationController::setProgress(double progress) {
    if (progress < 0) progress = 0;
    if (progress > 1) progress = 1;
    // The views are null until prepareForViewController has run.
    if (fromView_) fromView_->setAlpha(1 - progress);
    if (toView_) toView_->setAlpha(progress);
}

// shared_from_this() needs a controller already owned by a shared pointer, as initWithFromItem
// returns.
void PeltoStatusBarAnimationController::runTransition(StatusBarTransition& transition) {
    transition.animate(shared_from_this());
}

void PeltoStatusBarAnimationController::completeTransition(bool finished) {
    // An unfinished transition goes back to the from item.
    setProgress(finished ? 1 : 0);
    if (container_) container_->removeFromSuperview();
    // Moved out and cleared before the call, so a second completeTransition does not run it again,
    // and a completion set from inside the callback is kept.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(finished);
}

}  // namespace peltomaps
