#include "kestros/ui/ActionController.h"

#include <algorithm>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

namespace {
// Windows whose press-force gesture is off (main thread only). Held weakly: a window made later
// at the same address starts with the gesture on.
std::map<const Window*, std::weak_ptr<const View>>& disabledWindows() {
    static auto* s = new std::map<const Window*, std::weak_ptr<const View>>;
    std::erase_if(*s, [](const auto& e) { return e.second.expired(); });
    return *s;
}
// Controller trees are shallow; the walk is bounded all the same.
constexpr int kMaxDepth = 64;
// Closes the window of a shown menu that was picked from or cancelled (below).
void menuDidFinish(const VUKActionController* menu);

}  // namespace

std::shared_ptr<VUKActionGroup> VUKActionGroup::create(std::vector<VUKActionItem> items, int64_t actionStyle) {
    return std::make_shared<VUKActionGroup>(std::move(items), actionStyle);
}

std::shared_ptr<VUKActionController> VUKActionController::create(std::shared_ptr<VUKActionGroup> group) {
    return std::make_shared<VUKActionController>(group ? std::move(group) : VUKActionGroup::create({}));
}

bool VUKActionController::selectItemAtIndex(size_t index) {
    if (index >= group_->items().size()) return false;
    const VUKActionItem item = group_->items()[index];
    finished_ = true;
    menuDidFinish(this);
    if (auto d = delegate_.lock()) d->actionControllerWillSelectActionItem(*this, item);
    if (item.action) item.action();
    return true;
}

void VUKActionController::cancel() {
    finished_ = true;
    menuDidFinish(this);
    if (auto d = delegate_.lock()) d->actionControllerDidCancel(*this);
}

void VUKPressForce::setPressForceGestureEnabled(const Window& w, bool enabled) {
    if (enabled)
        disabledWindows().erase(&w);
    else
        disabledWindows()[&w] = w.shared();
}

bool VUKPressForce::isPressForceGestureEnabled(const Window& w) { return disabledWindows().count(&w) == 0; }

std::vector<std::shared_ptr<ViewController>> VUKPressForce::controllersToAsk(const Window& w) {
    std::vector<std::shared_ptr<ViewController>> chain;
    auto vc = w.rootViewController();
    for (int depth = 0; vc && depth < kMaxDepth; ++depth) {
        chain.push_back(vc);
        if (auto presented = vc->presentedViewController()) {
            vc = presented;
            continue;
        }
        std::shared_ptr<ViewController> next;
        const auto& children = vc->childViewControllers();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if ((*it)->isViewLoaded() && !(*it)->view()->isHidden() && (*it)->view()->window()) {
                next = *it;
                break;
            }
        vc = next;
    }
    return {chain.rbegin(), chain.rend()};
}

namespace {

// The backdrop of a shown menu: a tap on it (not on an item) closes the menu.
class MenuBackdropView : public View {
public:
    explicit MenuBackdropView(const Rect& frame) : View(frame) {}
    void touchesEnded(const std::vector<Touch>&) override {
        if (onTap) onTap();
    }
    std::function<void()> onTap;
};

// The menu a deep press showed, by window (the window held weakly: a window that is gone has no
// menu), with the window that shows its items above everything and the window that was key.
struct ShownMenu {
    std::weak_ptr<const View> window;
    std::shared_ptr<VUKActionController> menu;
    WindowPtr menuWindow;
    std::weak_ptr<Window> previousKey;
};
std::map<const Window*, ShownMenu>& shownMenus() {
    static auto* m = [] {
        auto* created = new std::map<const Window*, ShownMenu>;
        // A test's menus end with the test.
        registerSingletonReset([created] {
            std::map<const Window*, ShownMenu> gone;
            gone.swap(*created);
        });
        return created;
    }();
    return *m;
}

// Hides the menu's window on the next turn of the main queue (a pick runs inside that window's
// own touch handling) and gives the key back.
void closeMenuWindow(ShownMenu& shown) {
    if (!shown.menuWindow) return;
    dispatch::Queue::main()->async([menuWindow = std::move(shown.menuWindow), previous = shown.previousKey] {
        const bool wasKey = menuWindow->isKeyWindow();
        menuWindow->setHidden(true);
        if (auto p = previous.lock(); p && wasKey && !p->isHidden()) p->makeKeyWindow();
    });
    shown.menuWindow.reset();
}

void menuDidFinish(const VUKActionController* menu) {
    auto& menus = shownMenus();
    for (auto it = menus.begin(); it != menus.end(); ++it)
        if (it->second.menu.get() == menu) {
            closeMenuWindow(it->second);
            menus.erase(it);
            return;
        }
}

// The items one above the other, centred, over a dark backdrop; the window becomes the key window
// so that the wearer's next touch picks an item (or, off the items, closes the menu).
WindowPtr makeMenuWindow(const std::shared_ptr<VUKActionController>& menu) {
    auto window = Window::create();
    window->setLevel(WindowLevel::kAlert);
    const Rect bounds = window->bounds();
    auto backdrop = makeView<MenuBackdropView>(bounds);
    backdrop->setBackgroundColor(Color::rgb(0, 0, 0, 0.9));
    std::weak_ptr<VUKActionController> weakMenu = menu;
    backdrop->onTap = [weakMenu] {
        if (auto m = weakMenu.lock(); m && !m->isFinished()) m->cancel();
    };
    window->addSubview(backdrop);
    constexpr double kItemHeight = 44, kGap = 4, kInset = 4;
    const auto& items = menu->actionGroup()->items();
    const double total = double(items.size()) * kItemHeight + double(items.size() > 0 ? items.size() - 1 : 0) * kGap;
    double y = std::max(0.0, (bounds.size.height - total) / 2);
    for (size_t i = 0; i < items.size(); ++i) {
        auto button = ButtonView::create(Rect{kInset, y, bounds.size.width - 2 * kInset, kItemHeight}, items[i].title);
        button->setBackgroundColor(Color::white(0.2));
        button->setCornerRadius(kItemHeight / 2);
        button->setAccessibilityLabel(items[i].title);
        button->addAction([weakMenu, i](ButtonView&) {
            if (auto m = weakMenu.lock(); m && !m->isFinished()) m->selectItemAtIndex(i);
        });
        backdrop->addSubview(button);
        y += kItemHeight + kGap;
    }
    window->makeKeyAndVisible();
    return window;
}

}  // namespace

std::shared_ptr<VUKActionController> VUKPressForce::shownActionController(const Window& w) {
    auto& menus = shownMenus();
    for (auto it = menus.begin(); it != menus.end();) {
        if (it->second.window.expired() || !it->second.menu || it->second.menu->isFinished()) {
            closeMenuWindow(it->second);
            it = menus.erase(it);
        } else {
            ++it;
        }
    }
    auto it = menus.find(&w);
    return it == menus.end() ? nullptr : it->second.menu;
}

bool VUKPressForce::fingerReachedDeepPressForce(Window& w) {
    // One menu at a time: a deep press while one is up does nothing.
    if (shownActionController(w)) return false;
    auto menu = deepPress(w);
    if (!menu) return false;
    ShownMenu shown{w.shared(), menu, nullptr, std::static_pointer_cast<Window>(w.shared())};
    shown.menuWindow = makeMenuWindow(menu);
    shownMenus()[&w] = std::move(shown);
    return true;
}

std::shared_ptr<VUKActionController> VUKPressForce::deepPress(const Window& w) {
    if (!isPressForceGestureEnabled(w)) return nullptr;
    for (const auto& vc : controllersToAsk(w))
        if (auto* p = dynamic_cast<VUKActionControllerProvider*>(vc.get()))
            if (p->canProvideActionController())
                if (auto c = p->actionController()) return c;
    return nullptr;
}

}  // namespace kestros::ui
