/*
 * Installs a layer that keeps the call stack of the latest setFrozen() call, whether it froze or
 * thawed. The view hands this layer to its base constructor, and its accessors read the stack back
 * from there. Each call overwrites the stack before it, and only freezing is announced.
 */
#include "Whirlex/UI/Hexton/Views/WLXFrozenTrackingView.h"

#include <execinfo.h>

#include <cstdlib>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// The shell's frozen-layer log category.
constexpr uint64_t kFrozenLayerCategory = uint64_t(1) << 4;

// Keeps at most 64 frames, so the outermost callers of a deeper stack are cut off. Failure yields
// an empty list.
std::vector<std::string> callStackSymbols() {
    void* frames[64];
    int n = backtrace(frames, 64);
    std::vector<std::string> out;
    if (n <= 0) return out;
    char** names = backtrace_symbols(frames, n);
    if (!names) return out;
    for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
    // backtrace_symbols() allocates one block for the array and its strings, so a single free is
    // right, and only after the names were copied.
    std::free(names);
    return out;
}

}  // namespace

std::shared_ptr<WLXFrozenTrackingLayer> WLXFrozenTrackingLayer::create() {
    return std::shared_ptr<WLXFrozenTrackingLayer>(new WLXFrozenTrackingLayer());
}

void WLXFrozenTrackingLayer::setFrozen(bool f) {
    Layer::setFrozen(f);
    frozenCallStackSymbols_ = callStackSymbols();
    if (kestros::wlx::WLXLogEnabled(kFrozenLayerCategory)) {
        std::string stack;
        for (const auto& s : frozenCallStackSymbols_) stack += s + "\n";
        WLXLOG(kFrozenLayerCategory, 5, "WLXFrozenTrackingLayer setFrozen: {}\n{}", f ? "YES" : "NO", stack);
    }
    // Posted last, so that an observer finds the layer's state set and this call's stack stored.
    if (f) kestros::notify::NotificationCenter::defaultCenter().post(kWLXLayerFrozenNotification, this);
}

WLXFrozenTrackingView::WLXFrozenTrackingView(const ui::Rect& frame) : View(frame, WLXFrozenTrackingLayer::create()) {}

std::shared_ptr<WLXFrozenTrackingView> WLXFrozenTrackingView::create(const ui::Rect& frame) {
    return ui::makeView<WLXFrozenTrackingView>(frame);
}

std::shared_ptr<WLXFrozenTrackingLayer> WLXFrozenTrackingView::trackingLayer() const {
    // The unchecked cast holds because the constructor passes in a WLXFrozenTrackingLayer.
    return std::static_pointer_cast<WLXFrozenTrackingLayer>(layer());
}

std::vector<std::string> WLXFrozenTrackingView::frozenCallStackSymbols() const {
    return trackingLayer()->frozenCallStackSymbols();
}

}  // namespace whirlex
