#include "kestros/ui/ActionController.h"

#include <map>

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
    if (auto d = delegate_.lock()) d->actionControllerWillSelectActionItem(*this, item);
    if (item.action) item.action();
    return true;
}

void VUKActionController::cancel() {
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

std::shared_ptr<VUKActionController> VUKPressForce::deepPress(const Window& w) {
    if (!isPressForceGestureEnabled(w)) return nullptr;
    for (const auto& vc : controllersToAsk(w))
        if (auto* p = dynamic_cast<VUKActionControllerProvider*>(vc.get()))
            if (p->canProvideActionController())
                if (auto c = p->actionController()) return c;
    return nullptr;
}

}  // namespace kestros::ui
