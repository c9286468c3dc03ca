/*
 * Classifies input events through a function looked up at run time, and logs responder chains. The
 * scroll test gets its query from a mutex-guarded SoftLink, which tries the framework once and
 * remembers the outcome, found or not. The logging half keeps no state: it walks nextResponder
 * links and writes one description per responder.
 */
#include "PeltoMaps/Toolkit/VitraneEventExtras.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace peltomaps::VitraneExtras {

namespace {

using HIDEventGetType = int32_t (*)(const void*);

// The framework is opened at most once per process; the query, once found, is used directly.
struct SoftLink {
    std::mutex lock;
    // Records the attempt, not its success: true with a null getType means that the lookup failed
    // and is not repeated.
    bool tried = false;
    // Holds the library that getType points into, so the two are set together and cleared
    // together.
    kestros::bundle::LibraryPtr library;
    HIDEventGetType getType = nullptr;
};

SoftLink& softLink() {
    static SoftLink link;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(link.lock);
            // Clearing tried makes the next call open the framework again. The pointer is dropped
            // before the library that contains its code.
            link.tried = false;
            link.getType = nullptr;
            link.library.reset();
        });
    });
    return link;
}

HIDEventGetType hidEventGetType() {
    auto& link = softLink();
    std::lock_guard l(link.lock);
    if (!link.tried) {
        link.tried = true;
        auto library = kestros::bundle::loadLibrary(kestros::root::path(kDeviceIOFrameworkPath));
        if (!library) {
            KESTROS_LOG(kestros::log::kErr, "### Failed to Soft Linked: {}", kDeviceIOFrameworkPath);
        } else {
            link.library = *library;
            // dlsym gives null when the symbol is absent, which leaves getType null just as a
            // failed load does; this case writes no log line.
            link.getType = reinterpret_cast<HIDEventGetType>(::dlsym(link.library->handle(), kHIDEventGetTypeSymbol));
        }
    }
    return link.getType;
}

std::string describe(const kestros::ui::Responder& responder) {
    // The casts pick the description by actual type: a view shows its class and frame, a
    // controller its class, and another responder, such as an application object, the plain
    // fallback.
    if (auto* view = dynamic_cast<const kestros::ui::View*>(&responder))
        return "<" + view->className() + " frame = " + kestros::ui::toString(view->frame()) + ">";
    if (auto* controller = dynamic_cast<const kestros::ui::ViewController*>(&responder))
        return "<" + controller->className() + ">";
    return "<Responder>";
}

}  // namespace

bool _maps_isScrollEvent(const MapsInputEvent& event) {
    // Tested first, so an event without a HID event never causes the framework to be opened.
    if (!event.hidEvent) return false;
    auto getType = hidEventGetType();
    if (!getType) return false;
    return getType(event.hidEvent) == kHIDEventTypeScroll;
}

void _maps_logResponderChain(const std::shared_ptr<kestros::ui::Responder>& responder) {
    // A chain ends at the application; the bound only guards against a cycle.
    constexpr int kMaxChain = 1024;
    auto current = responder;
    for (int i = 0; current && i < kMaxChain; ++i) {
        KESTROS_LOG(kestros::log::kNotice, "{}", describe(*current));
        current = current->nextResponder();
    }
}

void _maps_logAllResponderChains() {
    for (const auto& window : kestros::ui::Window::visibleWindows()) {
        KESTROS_LOG(kestros::log::kNotice, "Responder chain for window {}\n-----", describe(*window));
        // A window without a first responder passes null here; the walk then logs nothing and the
        // header is followed directly by the closing dashes.
        _maps_logResponderChain(window->firstResponder());
        KESTROS_LOG(kestros::log::kNotice, "-----");
    }
}

}  // namespace peltomaps::VitraneExtras
