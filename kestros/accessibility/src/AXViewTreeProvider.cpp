#include "kestros/accessibility/AXViewTreeProvider.h"

#include <algorithm>
#include <condition_variable>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace kestros::accessibility {

namespace {

AXRect screenFrame(const ui::View& view) {
    ui::Rect r = view.convertRectTo(view.bounds(), nullptr);
    return AXRect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

}  // namespace

std::shared_ptr<AXViewTreeProvider> AXViewTreeProvider::create(const AXApplicationInfo& info, time::Duration hopTimeout) {
    auto p = std::shared_ptr<AXViewTreeProvider>(new AXViewTreeProvider());
    p->info_ = info;
    p->hopTimeout_ = hopTimeout;
    return p;
}

template <class F>
auto AXViewTreeProvider::onMain(F&& f) -> std::optional<decltype(f())> {
    using R = decltype(f());
    if (dispatch::mainqueue::isMainThread()) return std::optional<R>(std::in_place, f());
    // The block may run after the asker gave up: it keeps what it writes (and this provider)
    // alive itself.
    struct Hop {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> out;
        bool done = false;
        bool abandoned = false;
    };
    auto hop = std::make_shared<Hop>();
    auto self = shared_from_this();
    dispatch::Queue::main()->async([hop, self, f] {
        // f reads the asker's stack: it runs under the lock, so an asker whose time ran out
        // either abandoned it before (f never runs) or waits the short answer out.
        std::lock_guard l(hop->m);
        if (hop->abandoned) return;
        hop->out.emplace(f());
        hop->done = true;
        hop->cv.notify_all();
    });
    std::unique_lock l(hop->m);
    // A real-time bound: the main thread may be busy or blocked, and the reader waits for us.
    if (!hop->cv.wait_for(l, hopTimeout_, [&] { return hop->done; })) {
        hop->abandoned = true;
        return std::nullopt;
    }
    return std::move(hop->out);
}

uint64_t AXViewTreeProvider::idFor(const std::shared_ptr<ui::View>& view) {
    if (!view) return 0;
    if (auto it = ids_.find(view.get()); it != ids_.end()) {
        // The address may be a new view's where an old one died: only a live entry counts.
        if (auto v = views_[it->second].lock(); v == view) return it->second;
        views_.erase(it->second);
        ids_.erase(it);
    }
    if (views_.size() >= 1024 && views_.size() % 1024 == 0) {
        for (auto it = views_.begin(); it != views_.end();) {
            if (it->second.expired()) {
                std::erase_if(ids_, [&](const auto& e) { return e.second == it->first; });
                it = views_.erase(it);
            } else {
                ++it;
            }
        }
    }
    uint64_t id = nextId_++;
    views_[id] = view;
    ids_[view.get()] = id;
    return id;
}

std::shared_ptr<ui::View> AXViewTreeProvider::liveView(uint64_t element) {
    auto it = views_.find(element);
    if (it == views_.end()) return nullptr;
    auto v = it->second.lock();
    if (!v) return nullptr;
    // Alive is not enough: a view taken off the screen (removed, hidden, its window gone) is no
    // element any more.
    for (auto& e : ui::accessibleElementsOnScreen())
        if (e == v) return v;
    return nullptr;
}

uint64_t AXViewTreeProvider::elementForView(const std::shared_ptr<ui::View>& view) {
    return onMain([&] { return idFor(view); }).value_or(0);
}

std::optional<plist::Value> AXViewTreeProvider::answer(uint64_t element, AXAttribute attribute) {
    if (element == 0) {
        switch (attribute) {
            case kAXLabelAttribute:
            case kAXApplicationNameAttribute: return plist::Value(info_.name);
            case kAXBundleIdentifierAttribute:
            case kAXElementCommunityIdentifierAttribute: return plist::Value(info_.bundleIdentifier);
            case kAXIsAliveAttribute: return plist::Value(true);
            case kAXFrameAttribute:
                if (AXRectIsEmpty(info_.frame)) return std::nullopt;
                return AXValueCreate(info_.frame);
            case kAXFirstElementInApplicationAttribute:
            case kAXFirstElementInApplicationForFocusAttribute:
            case kAXFirstContainedElementAttribute:
            case kAXLastContainedElementAttribute: {
                auto elements = ui::accessibleElementsOnScreen();
                if (elements.empty()) return std::nullopt;
                auto& v = attribute == kAXLastContainedElementAttribute ? elements.back() : elements.front();
                return AXElementRef{info_.pid, idFor(v)}.toValue();
            }
            case kAXChildrenAttribute: {
                std::vector<plist::Value> refs;
                for (auto& v : ui::accessibleElementsOnScreen()) refs.push_back(AXElementRef{info_.pid, idFor(v)}.toValue());
                return plist::Value::array(std::move(refs));
            }
            default: return std::nullopt;
        }
    }
    auto view = liveView(element);
    if (!view) return std::nullopt;
    auto* button = dynamic_cast<const ui::ButtonView*>(view.get());
    auto* label = dynamic_cast<const ui::Label*>(view.get());
    switch (attribute) {
        case kAXLabelAttribute: {
            std::string text = view->accessibilityLabel();
            if (text.empty() && button) text = button->title();
            if (text.empty()) return std::nullopt;
            return plist::Value(text);
        }
        case kAXFrameAttribute: return AXValueCreate(screenFrame(*view));
        case kAXCenterPointAttribute: return AXValueCreate(AXRectCenter(screenFrame(*view)));
        case kAXTraitsAttribute: {
            AXTraits traits = 0;
            if (button) traits = kAXTraitButton | (button->isEnabled() ? 0 : kAXTraitNotEnabled);
            return plist::Value(static_cast<uint64_t>(traits));
        }
        case kAXValueAttribute:
            if (label && !label->text().empty()) return plist::Value(label->text());
            return std::nullopt;
        case kAXWindowContextIdAttribute:
            if (auto w = view->window()) return plist::Value(static_cast<uint64_t>(w->contextID()));
            return std::nullopt;
        case kAXIsAliveAttribute:
        case kAXIsAccessibleElementAttribute:
        case kAXSupportsActivateAttribute: return plist::Value(true);
        case kAXBundleIdentifierAttribute: return plist::Value(info_.bundleIdentifier);
        case kAXApplicationNameAttribute: return plist::Value(info_.name);
        case kAXParentAttribute: return AXElementRef{info_.pid, 0}.toValue();
        case kAXChildrenAttribute: return plist::Value::array({});
        default: return std::nullopt;
    }
}

std::optional<plist::Value> AXViewTreeProvider::copyAttribute(uint64_t element, AXAttribute attribute) {
    auto out = onMain([&] { return answer(element, attribute); });
    return out ? *out : std::nullopt;
}

std::map<AXAttribute, plist::Value> AXViewTreeProvider::copyAttributes(uint64_t element,
                                                                      const std::vector<AXAttribute>& attributes) {
    return copyAttributesIfAnswered(element, attributes).value_or(std::map<AXAttribute, plist::Value>{});
}

std::optional<std::map<AXAttribute, plist::Value>> AXViewTreeProvider::copyAttributesIfAnswered(
    uint64_t element, const std::vector<AXAttribute>& attributes) {
    // One hop for the lot: the answers come from one state of the tree.
    return onMain([&] {
        std::map<AXAttribute, plist::Value> out;
        for (auto a : attributes)
            if (auto v = answer(element, a)) out.emplace(a, std::move(*v));
        return out;
    });
}

std::optional<plist::Value> AXViewTreeProvider::copyParameterizedAttribute(uint64_t, AXAttribute, const plist::Value&) {
    // Views have no parameterized attributes.
    return std::nullopt;
}

bool AXViewTreeProvider::setAttribute(uint64_t, AXAttribute, const plist::Value&) {
    // Nothing of a view is written from outside.
    return false;
}

bool AXViewTreeProvider::performAction(uint64_t element, AXAction action, const plist::Value&) {
    if (action != kAXActivateAction || element == 0) return false;
    return onMain([&] {
               auto view = liveView(element);
               if (!view) return false;
               auto window = view->window();
               if (!window) return false;
               // The toolkit's own touch delivery, as a finger on the element's centre would be:
               // whatever covers that point gets the touch, like on the glass.
               ui::Rect b = view->bounds();
               ui::Point at = view->convertPointTo(ui::Point{b.midX(), b.origin.y + b.size.height / 2}, window.get());
               if (!window->hitTest(at)) return false;
               window->tap(at);
               return true;
           })
        .value_or(false);
}

bool AXViewTreeProvider::isValid(uint64_t element) {
    if (element == 0) return true;
    return onMain([&] { return liveView(element) != nullptr; }).value_or(false);
}

std::optional<uint64_t> AXViewTreeProvider::hitTest(AXPoint point, uint64_t start) {
    auto out = onMain([&]() -> std::optional<uint64_t> {
        if (start != 0) {
            auto view = liveView(start);
            if (!view || !AXRectContains(screenFrame(*view), point)) return std::nullopt;
            return start;
        }
        // Front window first; inside a window a later element draws over an earlier one (an
        // element stands for its whole subtree, so elements never nest).
        auto windows = ui::Window::visibleWindows();
        for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
            auto elements = (*w)->accessibleElements();
            for (auto e = elements.rbegin(); e != elements.rend(); ++e)
                if (AXRectContains(screenFrame(**e), point)) return idFor(*e);
        }
        return std::nullopt;
    });
    return out ? *out : std::nullopt;
}

std::vector<uint64_t> AXViewTreeProvider::nextElements(uint64_t element, uint32_t count, bool forward) {
    return onMain([&] {
               std::vector<uint64_t> out;
               if (count == 0) return out;
               auto elements = ui::accessibleElementsOnScreen();
               if (elements.empty()) return out;
               size_t index;
               if (element == 0) {
                   index = forward ? 0 : elements.size() - 1;
               } else {
                   auto it = views_.find(element);
                   auto view = it == views_.end() ? nullptr : it->second.lock();
                   auto at = std::find(elements.begin(), elements.end(), view);
                   if (!view || at == elements.end()) return out;
                   size_t i = static_cast<size_t>(at - elements.begin());
                   if (forward ? i + 1 >= elements.size() : i == 0) return out;
                   index = forward ? i + 1 : i - 1;
               }
               while (out.size() < count) {
                   out.push_back(idFor(elements[index]));
                   if (forward ? ++index >= elements.size() : index-- == 0) break;
               }
               return out;
           })
        .value_or(std::vector<uint64_t>{});
}

std::optional<AXPoint> AXViewTreeProvider::convertPoint(AXPoint point, uint32_t contextId, bool toScreen) {
    auto out = onMain([&]() -> std::optional<AXPoint> {
        auto window = ui::Window::windowWithContextID(contextId);
        if (!window) return std::nullopt;
        ui::Point p{point.x, point.y};
        ui::Point q = toScreen ? window->convertPointTo(p, nullptr) : window->convertPointFrom(p, nullptr);
        return AXPoint{q.x, q.y};
    });
    return out ? *out : std::nullopt;
}

}  // namespace kestros::accessibility
