/*
 * Keeps the registry of windows and decides which one is key, how they stack and which view a
 * screen point hits. The registry holds weak pointers, so a window lives as long as its owners
 * keep it, and lookups skip the expired ones. Windows start hidden; showing one gives it a place
 * in the stacking order and lets its root controller appear.
 */
#include "kestros/ui/Window.h"

#include <atomic>

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

namespace {

struct Registry {
    std::vector<std::weak_ptr<Window>> windows;
    std::weak_ptr<Window> key;
    std::function<void(const WindowPtr&, const WindowPtr&)> keyChange;
    uint64_t order = 0;
    DeviceVariant variant = DeviceVariant::Regular;
};

Registry& registry() {
    static Registry r;
    static std::once_flag once;
    // The reset hook is registered once and replaces the contents in place, so references to the
    // registry stay valid.
    std::call_once(once, [] {
        registerSingletonReset([] {
            registry() = Registry{};
            Screen::main().setVariant(DeviceVariant::Regular);
        });
    });
    return r;
}

}  // namespace

Screen& Screen::main() {
    static Screen s;
    // Called for its side effect: the reset hook also restores the screen variant, so it has to be
    // registered even if no window is ever made.
    registry();
    return s;
}

Rect Screen::bounds() const {
    return variant_ == DeviceVariant::Regular ? Rect{0, 0, 156, 195} : Rect{0, 0, 136, 170};
}

WindowPtr Window::create(std::optional<Rect> frame) {
    auto w = makeView<Window>(frame.value_or(Screen::main().bounds()));
    registerWindow(w);
    return w;
}

Rect Window::mainScreenBounds() { return Screen::main().bounds(); }

void Window::registerWindow(const WindowPtr& w) {
    auto& r = registry();
    // Expired entries are cleared when a window is added, which keeps the list from growing
    // without end.
    r.windows.erase(std::remove_if(r.windows.begin(), r.windows.end(), [](auto& x) { return x.expired(); }),
                    r.windows.end());
    r.windows.push_back(w);
}

Window::Window(const Rect& frame) : View(frame) {
    static std::atomic<uint32_t> nextContextID{1};
    contextID_ = nextContextID++;
    setHidden(true);
}

WindowPtr Window::windowWithContextID(uint32_t contextID) {
    for (auto& w : registry().windows)
        if (auto s = w.lock(); s && s->contextID_ == contextID) return s;
    return nullptr;
}

Window::~Window() = default;

void Window::makeKeyAndVisible() {
    bool wasHidden = isHidden();
    setHidden(false);
    // The counter advances just when a hidden window is shown. Making a visible window key doesn't
    // raise it.
    if (wasHidden) order_ = ++registry().order;
    makeKeyWindow();
    if (wasHidden && root_) {
        root_->beginAppearanceTransition(true, false);
        root_->endAppearanceTransition();
    }
}

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow()) return;
    auto self = std::static_pointer_cast<Window>(shared());
    auto previous = registry().key.lock();
    registry().key = self;
    if (previous != self)
        if (auto handler = registry().keyChange) handler(previous, self);
}

void Window::setKeyWindowChangeHandler(std::function<void(const WindowPtr& resigned, const WindowPtr& became)> handler) {
    registry().keyChange = std::move(handler);
}

bool Window::isKeyWindow() const { return registry().key.lock().get() == this; }

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    if (vc == root_) return;
    bool visible = !isHidden();
    if (root_) {
        // A hidden window sends no appearance calls here; makeKeyAndVisible sends them when it
        // shows the window. The old root is fully out before the new one begins.
        if (visible) root_->beginAppearanceTransition(false, false);
        if (root_->isViewLoaded()) root_->view()->removeFromSuperview();
        if (visible) root_->endAppearanceTransition();
    }
    root_ = std::move(vc);
    if (!root_) return;
    auto v = root_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    if (visible) root_->beginAppearanceTransition(true, false);
    addSubview(v);
    if (visible) root_->endAppearanceTransition();
}

void Window::cancelTouchesInAllWindows() {
    // A view that hears of its cancelled touch may make or drop windows: walk a copy.
    auto windows = registry().windows;
    for (auto& w : windows)
        if (auto window = w.lock()) window->cancelAllTouches();
}

std::vector<WindowPtr> Window::visibleWindows() {
    std::vector<WindowPtr> out;
    for (auto& w : registry().windows)
        if (auto s = w.lock(); s && !s->isHidden()) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const WindowPtr& a, const WindowPtr& b) {
        // Sorted from back to front, level before order: a window at level 1 shown second stays
        // above one at level 0 shown fifth.
        return a->level_ != b->level_ ? a->level_ < b->level_ : a->order_ < b->order_;
    });
    return out;
}

WindowPtr Window::keyWindow() { return registry().key.lock(); }

ViewPtr Window::hitTestScreen(Point p) {
    auto ws = visibleWindows();
    // Walks from the front. A window that returns no hit lets the point through to the one behind
    // it.
    for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
        Point local = (*it)->convertPointFrom(p, nullptr);
        if (auto hit = (*it)->hitTest(local)) return hit;
    }
    return nullptr;
}

}  // namespace kestros::ui
