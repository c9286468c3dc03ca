/*
 * Keeps a stack of modes over one shared map view and hands the map from one mode to the next.
 * Operations such as push and pop pass their change of the stack as a callback to
 * performTransition, which tells the old and new modes in a fixed order; while the chrome is
 * suppressed they change the stack alone. Map insets and queued actions are stored on the mode
 * itself and take effect when it is on top. Map callbacks, apart from viewForAnnotation, go on to
 * the top mode's delegate, and a finished region change also schedules a delayed save of its time.
 */
#include "PeltoMaps/Chrome/ChromeViewController.h"

#include <algorithm>
#include <cstdio>

#include "PeltoMaps/Browsing/UserLocationView.h"
#include "PeltoMaps/UI/GroupAnimation.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/scene/Application.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace peltomaps {

using kestros::maps::MapView;
using kestros::maps::MapViewDelegate;
using kestros::ui::EdgeInsets;
using kestros::ui::Rect;
using kestros::ui::View;
using kestros::ui::ViewPtr;

namespace {

// Keys of what the chrome attaches to a mode: its private addresses.
const char kWhenCurrentActionsKey = 0;
// Only the addresses of the two keys are compared, so their equal contents do not matter. They
// must stay two separate objects.
const char kMapInsetsKey = 0;

using ActionTable = std::map<std::string, ChromeViewController::WhenCurrentAction>;

// Null when nothing has been queued for the mode. The stored pointer has no type, so nothing but
// an ActionTable may be attached under this key.
std::shared_ptr<ActionTable> actionTableOf(const ChromeModeController& mode) {
    return std::static_pointer_cast<ActionTable>(mode.attachedObject(&kWhenCurrentActionsKey));
}

// Takes the smaller value for each side on its own: tops of 40 and 60 with bottoms of 30 and 10
// give top 40 and bottom 10.
EdgeInsets minimumInsets(const EdgeInsets& a, const EdgeInsets& b) {
    return {std::min(a.top, b.top), std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}

}  // namespace

// ---- MapsChromeViewItem ----

MapsChromeViewItem::~MapsChromeViewItem() = default;

// An item without a mode and a mode that has stored nothing both give zero insets. Code that has
// to tell "nothing stored" from "zero stored" uses storedMapInsetsForMode.
EdgeInsets MapsChromeViewItem::mapInsets() const {
    if (!mode_) return {};
    return storedMapInsetsForMode(*mode_).value_or(EdgeInsets{});
}

std::string MapsChromeViewItem::description() const {
    return Object::description() + " { mode = " + (mode_ ? mode_->description() : std::string("(null)")) + " }";
}

// The empty result matters to setMapEdgeInsets: a mode's first insets count as a change even when
// they are all zero.
std::optional<EdgeInsets> storedMapInsetsForMode(const ChromeModeController& mode) {
    auto stored = std::static_pointer_cast<EdgeInsets>(mode.attachedObject(&kMapInsetsKey));
    if (!stored) return std::nullopt;
    return *stored;
}

// ---- creation and teardown ----

std::shared_ptr<ChromeViewController> ChromeViewController::create() {
    return kestros::ui::makeViewController<ChromeViewController>();
}

ChromeViewController::ChromeViewController() = default;

// Clears the plain pointers to this chrome that newItemForMode handed out, first in the modes
// still on the stack and then in those that live on elsewhere. Without this a surviving mode would
// be left with a dangling pointer.
ChromeViewController::~ChromeViewController() {
    for (auto& item : itemsStack_) {
        if (item->mode()) item->mode()->setChromeViewController(nullptr);
    }
    // Modes that left silently (removed or replaced below the top, dropped by setModes or while
    // suppressed) still name this chrome; they must not keep a reference to it once it is gone.
    for (auto& weakMode : adoptedModes_) {
        // A mode may have joined another chrome since it left this one, and its pointer must then
        // stay as it is.
        if (auto mode = weakMode.lock(); mode && mode->chromeViewController() == this)
            mode->setChromeViewController(nullptr);
    }
    // The delegate reference to this chrome has expired by now; one that still lives belongs to
    // someone else.
    if (mapView_ && !mapView_->delegate()) mapView_->setDelegate({});
    if (willResignActiveObserver_)
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(*willResignActiveObserver_);
    // A save still pending would be lost with the chrome: write it now.
    if (isViewportSaveScheduled()) saveLastViewportChangeDate();
}

// ---- items ----

MapsChromeViewItemPtr ChromeViewController::newItemForMode(const ChromeModePtr& mode) {
    auto item = makeChromeViewItem();
    item->setMode(mode);
    if (mode) {
        // The mode knows its chrome before it is on the stack, so it can already use it in the
        // first callback of the transition. A null mode gives an item without a mode, which the
        // code below has to allow for.
        mode->setChromeViewController(this);
        // Only modes still alive are kept, so the list stays as long as the modes that live.
        std::erase_if(adoptedModes_, [&](const std::weak_ptr<ChromeModeController>& m) {
            auto live = m.lock();
            return !live || live == mode;
        });
        adoptedModes_.push_back(mode);
    }
    return item;
}

// Runs from the bottom of the stack to the top and may contain null for an item without a mode. It
// is a copy, so callers can loop over it while callbacks change the stack.
std::vector<ChromeModePtr> ChromeViewController::modes() const {
    std::vector<ChromeModePtr> out;
    out.reserve(itemsStack_.size());
    for (auto& item : itemsStack_) out.push_back(item->mode());
    return out;
}

MapsChromeViewItemPtr ChromeViewController::topItem() const {
    return itemsStack_.empty() ? nullptr : itemsStack_.back();
}

ChromeModePtr ChromeViewController::topMode() const {
    auto top = topItem();
    return top ? top->mode() : nullptr;
}

// The second flag makes the new mode count as current while it is still being set up inside
// performTransition. After suppression neither flag is set and the answer is null, although the
// mode is still on the stack.
ChromeModePtr ChromeViewController::currentMode() const {
    return (isAnyModeCurrent_ || isTopModeBecomingCurrent_) ? topMode() : nullptr;
}

bool ChromeViewController::isTopMode(const ChromeModeController* mode) const {
    auto top = topItem();
    return top && mode && top->mode().get() == mode;
}

// A mode that is being popped can still be on top while the first callbacks run. The set of modes
// being removed makes the answer false from the start of its transition, so work meant for a
// current mode is not done for one that is leaving.
bool ChromeViewController::isCurrentMode(const ChromeModeController* mode) const {
    if (!isTopMode(mode) || suppressed_) return false;
    return !(modesBeingRemoved_ && modesBeingRemoved_->count(mode));
}

// A null mode finds nothing, even if the stack holds an item without a mode.
MapsChromeViewItemPtr ChromeViewController::chromeViewItemForMode(const ChromeModeController* mode) const {
    if (!mode) return nullptr;
    for (auto& item : itemsStack_) {
        if (item->mode().get() == mode) return item;
    }
    return nullptr;
}

// ---- stack operations ----

void ChromeViewController::pushMode(const ChromeModePtr& mode, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    auto item = newItemForMode(mode);
    auto oldTop = topItem();
    stackWillChangeByMovingToItem(item, oldTop);
    // While suppressed the mode only joins the stack and hears nothing; setSuppressed(false) later
    // makes whichever mode is then on top current.
    if (suppressed_) {
        itemsStack_.push_back(item);
    } else if (isViewLoaded()) {
        // The push is passed as a callback so that the old top can save its view state before the
        // stack changes.
        performTransition(animated, item, oldTop, {}, [this, item] { itemsStack_.push_back(item); });
    } else {
        // Has to come before view(), because loadView looks at topItem() to find the mode it
        // should make current.
        itemsStack_.push_back(item);
        // Loading the root view makes the top mode current.
        view();
    }
    stackDidChangeByMovingToItem(item, oldTop);
}

void ChromeViewController::popModeAnimated(bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (itemsStack_.empty()) return;
    auto oldTop = itemsStack_.back();
    // Null when the last mode is popped. The transition then has no target and leaves no mode
    // current.
    auto newTop = itemsStack_.size() > 1 ? itemsStack_[itemsStack_.size() - 2] : nullptr;
    stackWillChangeByMovingToItem(newTop, oldTop);
    auto removeLast = [this, oldTop] {
        // The top may have moved in between (a nested change); remove the very item.
        auto it = std::find(itemsStack_.rbegin(), itemsStack_.rend(), oldTop);
        // base() of a reverse iterator points one past its element, so the iterator is moved on by
        // one first. For a stack A, B with the iterator on B, std::next(it).base() is B's own
        // position.
        if (it != itemsStack_.rend()) itemsStack_.erase(std::next(it).base());
    };
    if (suppressed_ || !isViewLoaded())
        removeLast();
    else
        performTransition(animated, newTop, oldTop, {oldTop}, removeLast);
    // Asks for the top again instead of using newTop, since a callback may have changed the stack
    // meanwhile.
    stackDidChangeByMovingToItem(topItem(), oldTop);
}

// Does nothing when the mode is null, already on top or not on the stack.
void ChromeViewController::popToMode(const ChromeModePtr& mode, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (!mode || isTopMode(mode)) return;
    for (size_t i = 0; i < itemsStack_.size(); ++i) {
        if (itemsStack_[i]->mode() == mode) {
            popToItemAtIndex(i, animated);
            return;
        }
    }
}

void ChromeViewController::popToRootModeAnimated(bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (itemsStack_.size() < 2) return;
    popToItemAtIndex(0, animated);
}

// For a stack A, B, C, D and index 1, B becomes current and C and D leave. Both are told that they
// are removed, but only D, the old top, is asked to resign, because C was not current.
void ChromeViewController::popToItemAtIndex(size_t index, bool animated) {
    if (index >= itemsStack_.size()) return;
    auto item = itemsStack_[index];
    auto oldTop = itemsStack_.back();
    std::vector<MapsChromeViewItemPtr> leaving(itemsStack_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                               itemsStack_.end());
    stackWillChangeByMovingToItem(item, oldTop);
    // Removes exactly the items collected above instead of cutting the stack at the index, so a
    // mode that a callback has pushed in between stays.
    auto removeAbove = [this, leaving] {
        std::erase_if(itemsStack_, [&](const MapsChromeViewItemPtr& i) {
            return std::find(leaving.begin(), leaving.end(), i) != leaving.end();
        });
    };
    if (!suppressed_ && isViewLoaded())
        performTransition(animated, item, oldTop, leaving, removeAbove);
    else
        removeAbove();
    stackDidChangeByMovingToItem(item, oldTop);
}

void ChromeViewController::replaceTopModeWithMode(const ChromeModePtr& mode, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (itemsStack_.empty()) return;
    auto item = newItemForMode(mode);
    auto oldTop = itemsStack_.back();
    stackWillChangeByMovingToItem(item, oldTop);
    // The new item takes the old one's place and the depth of the stack stays the same. If a
    // callback has already removed the old item, the new one goes on top instead.
    auto replace = [this, item, oldTop] {
        auto it = std::find(itemsStack_.begin(), itemsStack_.end(), oldTop);
        if (it != itemsStack_.end())
            *it = item;
        else
            itemsStack_.push_back(item);
    };
    if (suppressed_ || !isViewLoaded())
        replace();
    else
        performTransition(animated, item, oldTop, {}, replace);
    stackDidChangeByMovingToItem(item, oldTop);
}

// Below the top only the slot changes: the old mode was not current, so there is no transition and
// the map is not touched. Does nothing when the old mode is null or not on the stack.
void ChromeViewController::replaceMode(const ChromeModePtr& oldMode, const ChromeModePtr& newMode, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (!oldMode) return;
    if (isTopMode(oldMode)) {
        replaceTopModeWithMode(newMode, animated);
        return;
    }
    for (auto& item : itemsStack_) {
        if (item->mode() == oldMode) {
            item = newItemForMode(newMode);
            return;
        }
    }
}

void ChromeViewController::removeMode(const ChromeModePtr& mode, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (!mode) return;
    if (isTopMode(mode)) {
        popModeAnimated(animated);
        return;
    }
    // A mode below the top is taken out without a transition, since the current mode stays the
    // same.
    auto it = std::find_if(itemsStack_.begin(), itemsStack_.end(), [&](auto& i) { return i->mode() == mode; });
    if (it != itemsStack_.end()) itemsStack_.erase(it);
}

void ChromeViewController::insertModeAboveMode(const ChromeModePtr& mode, const ChromeModePtr& existingMode,
                                               bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (!existingMode) return;
    if (isTopMode(existingMode)) {
        pushMode(mode, animated);
        return;
    }
    // The new item goes directly above the existing one: B inserted above A in A, C gives A, B, C.
    // Right above the top this is the same as a push, which is handled before.
    auto it = std::find_if(itemsStack_.begin(), itemsStack_.end(), [&](auto& i) { return i->mode() == existingMode; });
    if (it != itemsStack_.end()) itemsStack_.insert(std::next(it), newItemForMode(mode));
}

void ChromeViewController::setModes(const std::vector<ChromeModePtr>& newModes, bool animated) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    std::vector<MapsChromeViewItemPtr> list;
    list.reserve(newModes.size());
    for (auto& mode : newModes) {
        // An item that is already on the stack is used again, because it carries the view state
        // its mode saved when it last resigned. A new item would lose that state.
        auto existing = chromeViewItemForMode(mode);
        list.push_back(existing ? existing : newItemForMode(mode));
    }
    auto oldTop = topItem();
    // With the same mode on top, or with both stacks empty, nothing becomes current or resigns:
    // going from A, B to C, B only swaps the list. Going from A, B to B, A needs a transition,
    // although no mode leaves.
    const bool sameTop = newModes.empty() ? itemsStack_.empty() : isTopMode(newModes.back());
    if (suppressed_ || sameTop) {
        itemsStack_ = std::move(list);
        return;
    }
    // Leaving means missing from the new list. A mode that merely moves down resigns if it was on
    // top, but is not told that it is removed and keeps its pointer to the chrome.
    std::vector<MapsChromeViewItemPtr> leaving;
    for (auto& item : itemsStack_) {
        if (std::find(list.begin(), list.end(), item) == list.end()) leaving.push_back(item);
    }
    auto to = list.empty() ? nullptr : list.back();
    performTransition(animated, to, oldTop, leaving, [this, list] { itemsStack_ = list; });
}

// ---- the transition ----

void ChromeViewController::performTransition(bool animated, const MapsChromeViewItemPtr& toItem,
                                             const MapsChromeViewItemPtr& fromItem,
                                             const std::vector<MapsChromeViewItemPtr>& itemsLeavingTheStack,
                                             const std::function<void()>& change) {
    // Modes may drop their last reference to the chrome from a callback.
    auto keepAlive = shared_from_this();
    // The local strong references keep both modes alive to the end, even if a callback drops them
    // from the stack. The leaving modes are held in the same way, which keeps the raw pointers in
    // modesBeingRemoved_ valid.
    const ChromeModePtr toMode = toItem ? toItem->mode() : nullptr;
    const ChromeModePtr fromMode = fromItem ? fromItem->mode() : nullptr;
    std::vector<ChromeModePtr> leavingModes;
    for (auto& item : itemsLeavingTheStack) {
        if (item->mode()) leavingModes.push_back(item->mode());
    }

    // 1-2
    if (!modesBeingRemoved_) modesBeingRemoved_.emplace();
    // Entered before the first callback, so isCurrentMode() is false for the leaving modes
    // throughout the transition.
    for (auto& mode : leavingModes) modesBeingRemoved_->insert(mode.get());
    changingCurrentMode_ = true;
    ++transitionDepth_;
    // 3-4
    currentModeWillChangeByMovingToItem(toItem, fromItem, animated);
    // Read now because the flag is soon set for the new mode. The old mode gets its disappear
    // calls only if a transition had sent appear calls before.
    const bool earlierAppear = topModeWasSentModeWillDidAppear_;
    // 5-8
    for (auto& mode : leavingModes) mode->willRemoveFromChromeViewController();
    if (earlierAppear && fromMode) fromMode->modeWillDisappear(true);
    // Must happen before the mode resigns. The state goes into the item and not the mode, and is
    // handed back below when the same item becomes current again.
    if (fromMode && fromMode->hasViewState()) fromItem->setLastSavedViewState(fromMode->viewState());
    // Until the chrome itself has appeared, this call is left to viewWillAppear, which sends it to
    // the top mode. Otherwise the mode would hear it twice.
    if (toItem && chromeDidReceiveModeWillAppear_) {
        if (toMode) toMode->modeWillAppear(true);
        topModeWasSentModeWillDidAppear_ = true;
    }
    // 9-12
    if (change) change();
    // The stack already has its new form here, so a resigning mode that asks for topMode() gets
    // its successor. When suppression starts or ends there is no change callback, and the stack
    // stays as it was.
    if (fromMode) fromMode->resignCurrentModeAnimated(animated, toMode);
    // The whole application ignores touches until the new mode is in place, so that none starts
    // a second transition; the same application object is released even if another took its
    // place meanwhile.
    const auto inputLock = kestros::scene::Application::shared();
    if (inputLock) inputLock->beginIgnoringInteractionEvents();
    if (earlierAppear && fromMode) fromMode->modeDidDisappear(true);
    // 13-14
    isTopModeBecomingCurrent_ = true;
    // currentMode() already names the new mode at this point. It receives the state saved in its
    // item, which is empty the first time.
    if (toMode) toMode->becomeCurrentModeWithViews(*this, animated, toItem->lastSavedViewState(), fromMode);
    // 15
    auto accessories = GroupAnimation::animationForAnimatedFlag(animated ? true : forceAccessoryAnimationForNextPush_);
    moveToAccessoryViewsForMode(toMode, accessories);
    accessories->runWithDefaultOptions();
    // The forced accessory animation holds for one transition only.
    forceAccessoryAnimationForNextPush_ = false;
    // 16-19
    if (toMode) runWhenCurrentActions(toMode, animated);
    // Insets that the mode stored while it was not on top were kept without being applied; they
    // reach the map here.
    updateInsets();
    if (toItem && chromeDidReceiveModeDidAppear_) {
        if (toMode) toMode->modeDidAppear(true);
        topModeWasSentModeWillDidAppear_ = true;
    }
    layoutForUnobscuredBoundsChange();
    // 20-23
    attemptRotationToDeviceOrientation();
    // The pointer to the chrome is cleared after the callback, so that a leaving mode can still
    // use the chrome in it.
    for (auto& mode : leavingModes) {
        mode->didRemoveFromChromeViewController();
        mode->setChromeViewController(nullptr);
    }
    attemptRotationToDeviceOrientation();
    if (inputLock) inputLock->endIgnoringInteractionEvents();
    // 24-26
    currentModeDidChangeByMovingToItem(toItem, fromItem, animated);
    // A transition nested in another (a stack operation from a mode's callback) leaves the
    // outer one's in-progress state alone; the outermost clears it.
    --transitionDepth_;
    if (transitionDepth_ == 0) {
        changingCurrentMode_ = false;
        isTopModeBecomingCurrent_ = false;
    }
    // Without a target no mode is current, even if the stack still holds some, as it does during
    // suppression.
    isAnyModeCurrent_ = toItem != nullptr;
    for (auto& mode : leavingModes) {
        auto it = modesBeingRemoved_->find(mode.get());
        if (it != modesBeingRemoved_->end()) modesBeingRemoved_->erase(it);
    }
}

// Nothing is rotated here; the containing view is only asked for a new layout pass.
void ChromeViewController::attemptRotationToDeviceOrientation() {
    if (containingView_) containingView_->setNeedsLayout();
}

// ---- queued actions ----

void ChromeViewController::whenModeNextBecomesCurrent(const ChromeModePtr& mode, const std::string& key,
                                                      WhenCurrentAction action) {
    if (!mode || !action) return;
    // A mode that is already current gets the action at once, with the animated flag set, and
    // nothing is queued.
    if (isCurrentMode(mode)) {
        action(true);
        return;
    }
    // The table hangs on the mode, so queued actions live as long as the mode does. A second
    // action under the same key replaces the first. An action that holds its own mode strongly
    // keeps that mode alive until it has run or been cancelled.
    auto table = actionTableOf(*mode);
    if (!table) {
        table = std::make_shared<ActionTable>();
        mode->setAttachedObject(&kWhenCurrentActionsKey, table);
    }
    (*table)[key] = std::move(action);
}

bool ChromeViewController::isWhenNextCurrentActionScheduledWithKey(const std::string& key,
                                                                   const ChromeModePtr& mode) const {
    if (!mode) return false;
    auto table = actionTableOf(*mode);
    return table && table->count(key);
}

void ChromeViewController::cancelWhenNextCurrentActionWithKey(const std::string& key, const ChromeModePtr& mode) {
    if (!mode) return;
    if (auto table = actionTableOf(*mode)) table->erase(key);
}

// Runs the actions in the order of their keys, not in the order they were queued, because the
// table is a sorted map. It is taken off the mode first, so each action runs once and a callback
// cannot disturb the loop.
void ChromeViewController::runWhenCurrentActions(const ChromeModePtr& mode, bool animated) {
    auto table = actionTableOf(*mode);
    if (!table) return;
    // Actions queued while these run wait for the next time.
    ActionTable copy = *table;
    mode->setAttachedObject(&kWhenCurrentActionsKey, nullptr);
    for (auto& [key, action] : copy) action(animated);
}

// ---- suppression ----

void ChromeViewController::setSuppressed(bool suppressed) {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    if (suppressed == suppressed_) return;
    auto keepAlive = shared_from_this();
    if (suppressed) {
        // Keeps loadMapViewIfNeeded from making a map while the chrome is shutting down.
        // suppressed_ itself stays false for now, so the pops below still run as full transitions.
        isBecomingSuppressed_ = true;
        // Bounded by the stack: each round pops one mode or stops.
        for (size_t guard = itemsStack_.size() + 1; guard > 0; --guard) {
            auto top = topMode();
            if (!top || !top->popsWhenSuppressed()) break;
            top->willPopForSuppression();
            // The mode may have taken itself off the stack in the callback above; another pop
            // would then remove the wrong mode.
            if (isTopMode(top)) popModeAnimated(false);
        }
        for (auto& mode : modes()) {
            if (mode) mode->chromeDidBecomeSuppressed();
        }
        // A transition to no item: the top mode saves its state and resigns but stays on the
        // stack. It has to run before the map is dropped, because a resigning mode may still need
        // the map view.
        if (auto top = topItem(); top && isViewLoaded()) performTransition(false, nullptr, top, {}, nullptr);
        setMapView(nullptr);
        isBecomingSuppressed_ = false;
        // Set last. From here on mapView() and containingView() give null and stack operations
        // skip their transitions.
        suppressed_ = true;
        return;
    }
    if (!isViewLoaded()) return;
    // Must be cleared before the next line, since loadMapViewIfNeeded refuses to make a map while
    // the chrome is suppressed.
    suppressed_ = false;
    loadMapViewIfNeeded();
    // The same item becomes current again with the view state it saved on the way in. There is no
    // mode to resign, so the source is null.
    if (auto top = topItem()) performTransition(false, top, nullptr, {}, nullptr);
    didUnsuppress();
}

// ---- appearance and view ----

void ChromeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (!suppressed_) {
        if (auto top = topMode()) top->modeWillAppear(animated);
    }
    // From now on performTransition sends the appear calls to new top modes itself. Before this
    // point the mode on top gets them from here.
    chromeDidReceiveModeWillAppear_ = true;
}

void ChromeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!suppressed_) {
        if (auto top = topMode()) top->modeDidAppear(animated);
    }
    // The same division of work as for the "will" call. The two flags are separate because a
    // transition can take place between them.
    chromeDidReceiveModeDidAppear_ = true;
}

void ChromeViewController::viewWillDisappear(bool animated) {
    // Both flags go first, so that a transition made by a callback during the disappearance sends
    // no appear calls.
    chromeDidReceiveModeWillAppear_ = false;
    chromeDidReceiveModeDidAppear_ = false;
    ViewController::viewWillDisappear(animated);
    if (!suppressed_) {
        if (auto top = topMode()) top->modeWillDisappear(animated);
    }
}

void ChromeViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (!suppressed_) {
        if (auto top = topMode()) top->modeDidDisappear(animated);
    }
}

ViewPtr ChromeViewController::makeContainingView() const { return View::create(Rect{}); }

std::shared_ptr<kestros::maps::UserLocationView> ChromeViewController::makeUserLocationView() const {
    return UserLocationView::create();
}

// The order matters: the containing view must exist before the map can be put in it, and both must
// be there before the top mode becomes current, because that mode may ask this chrome for them.
// The root view is set before that too, so the transition meets a chrome that has its view.
void ChromeViewController::loadView() {
    willLoadView();
    auto containing = makeContainingView();
    containing->setBackgroundColor(mapReplacementColor());
    setContainingView(containing);
    loadMapViewIfNeeded();
    setView(containingView_);
    pushTopItemOnTopOfStackAfterViewLoadIfNeeded();
    didLoadView();
}

void ChromeViewController::setContainingView(ViewPtr containingView) {
    containingView_ = std::move(containingView);
    if (containingView_) installLayoutHandler();
}

// Modes pushed before the view was loaded were not made current. Only the top one is now; the
// others wait below it.
void ChromeViewController::pushTopItemOnTopOfStackAfterViewLoadIfNeeded() {
    if (auto top = topItem(); top && !suppressed_) performTransition(false, top, nullptr, {}, nullptr);
}

void ChromeViewController::installLayoutHandler() {
    // The chrome holds the view and the view holds this handler, so a strong reference here would
    // keep both alive for good.
    std::weak_ptr<ChromeViewController> weak = sharedChrome();
    containingView_->setLayoutHandler([weak](View&) {
        if (auto chrome = weak.lock()) chrome->viewDidLayoutSubviews();
    });
}

void ChromeViewController::viewDidLayoutSubviews() {
    // While a replacement is shown, the map may belong to someone else, so its frame is left
    // alone.
    if (!mapViewReplacement_ && mapView_ && containingView_) {
        Rect frame = containingView_->bounds();
        // The containing view can start with empty bounds; the lower limit keeps the map from
        // getting a zero-sized frame.
        frame.size.width = std::max(frame.size.width, kMinimumMapViewSide);
        frame.size.height = std::max(frame.size.height, kMinimumMapViewSide);
        mapView_->setFrame(frame);
    }
    layoutForUnobscuredBoundsChange();
}

// ---- the map view ----

std::shared_ptr<MapView> ChromeViewController::mapView() {
    if (suppressed_) return nullptr;
    // Also checks for a load in progress. loadView makes the top mode current, which may call this
    // method, and a call to view() from there would start the load again.
    if (!isViewLoadedOrLoading()) view();
    return mapView_;
}

ViewPtr ChromeViewController::containingView() {
    if (suppressed_) return nullptr;
    if (!isViewLoadedOrLoading()) view();
    return containingView_;
}

void ChromeViewController::loadMapViewIfNeeded() {
    // A map is made only when there is none yet, when there is a view to hold it and when the
    // chrome is neither suppressed nor on its way there.
    if (suppressed_ || isBecomingSuppressed_ || mapView_ || !containingView_) return;
    // The headless map view has no attribution badge, separate gesture host, backdrop or pan
    // recogniser of its own to configure.
    auto map = MapView::create(containingView_->bounds());
    // Index 0 puts the map under everything else in the containing view. setMapView does not
    // insert the map itself, so its callers have to.
    containingView_->insertSubview(map, 0);
    setMapView(map);
    performInitialConfigurationOnMapView(*map);
}

void ChromeViewController::setMapView(const std::shared_ptr<MapView>& mapView) {
    if (mapView == mapView_) return;
    // The old map loses its delegate before it leaves the view, so nothing that its removal sets
    // off reaches the chrome.
    if (mapView_) {
        mapView_->setDelegate({});
        mapView_->removeFromSuperview();
    }
    mapView_ = mapView;
    if (mapView_) {
        // This pointer shares ownership with the chrome but points to its delegate base class. The
        // map can thus follow the chrome's own lifetime instead of a second, separate count.
        std::shared_ptr<kestros::maps::MapViewDelegate> self(sharedChrome(),
                                                             static_cast<kestros::maps::MapViewDelegate*>(this));
        mapView_->setDelegate(self);
        mapView_->setAllowsPopoversWhenNotInWindow(true);
    }
    mapViewInstanceDidChange();
}

std::shared_ptr<kestros::maps::UserLocationView> ChromeViewController::userLocationView() {
    if (!userLocationView_) userLocationView_ = makeUserLocationView();
    return userLocationView_;
}

void ChromeViewController::prepareRemovingMapViewFromViewHierarchyWithReplacement(const ViewPtr& replacement) {
    prepareRemovingMapViewFromViewHierarchyWithReplacement(replacement, true);
}

// The replacement is laid over the map first and recorded afterwards. While it is recorded,
// viewDidLayoutSubviews no longer resizes the map; reinsertMapViewInViewHierarchy ends that state.
// Null or the replacement already shown is ignored.
void ChromeViewController::prepareRemovingMapViewFromViewHierarchyWithReplacement(const ViewPtr& replacement,
                                                                                  bool retainOwnershipOfMapView) {
    if (!replacement || replacement == mapViewReplacement_) return;
    if (containingView_) replacement->setFrame(containingView_->bounds());
    addReplacementViewToViewHierarchy(replacement);
    mapViewReplacement_ = replacement;
    if (!retainOwnershipOfMapView) {
        // The new owner clears the delegate and moves the view.
        mapView_.reset();
        mapViewInstanceDidChange();
    }
}

// If the map is in the containing view, the replacement goes directly above it and stays below the
// other views. If the map has already moved away, there is no such place and it goes on top.
void ChromeViewController::addReplacementViewToViewHierarchy(const ViewPtr& replacement) {
    if (!containingView_) return;
    if (mapView_ && mapView_->superview() == containingView_)
        containingView_->insertSubviewAbove(replacement, mapView_);
    else
        containingView_->addSubview(replacement);
}

void ChromeViewController::reinsertMapViewInViewHierarchy(
    const std::shared_ptr<MapView>& mapView, const std::shared_ptr<kestros::maps::UserLocationView>& userLocationView) {
    // Takes a map back from another owner: this makes the chrome its delegate again before the
    // view returns to the hierarchy. For the map the chrome already holds it does nothing.
    setMapView(mapView);
    if (userLocationView && userLocationView != userLocationView_) userLocationView_ = userLocationView;
    reinsertMapViewInViewHierarchy();
}

// The map goes back in before the replacement is removed, so the containing view does not go
// without both.
void ChromeViewController::reinsertMapViewInViewHierarchy() {
    if (mapView_ && containingView_) {
        containingView_->insertSubview(mapView_, 0);
        mapView_->setFrame(containingView_->bounds());
        // Insets set while the map was away did not reach it, because updateInsets stops when the
        // map is off screen.
        updateInsets();
    }
    if (mapViewReplacement_) {
        mapViewReplacement_->removeFromSuperview();
        mapViewReplacement_.reset();
    }
}

std::optional<kestros::maps::Traits> ChromeViewController::newTraits() {
    if (!mapView_) return std::nullopt;
    return kestros::maps::MapService::sharedService().defaultTraits();
}

// ---- insets ----

bool ChromeViewController::isMapViewOnScreen() const {
    // Having a map is not enough: it must be in this chrome's own containing view, and that view
    // must be in a window. Inset changes asked for at other times are kept on the mode and applied
    // later.
    return mapView_ && containingView_ && mapView_->superview() == containingView_ && mapView_->window() != nullptr;
}

void ChromeViewController::setMapEdgeInsets(const EdgeInsets& insets, const ChromeModePtr& mode) {
    setMapEdgeInsets(insets, true, mode);
}

void ChromeViewController::setMapEdgeInsets(const EdgeInsets& insets, bool animated, const ChromeModePtr& mode) {
    if (!mode) return;
    // Insets that would cover the whole map in one direction are dropped in that direction.
    const Rect bounds = mapView_ ? mapView_->bounds() : Rect{};
    EdgeInsets clamped = insets;
    // With a map 200 high, a top of 120 and a bottom of 80 leave no room, so both become 0 while
    // left and right are kept. A bottom of 70 would still be accepted.
    if (clamped.top + clamped.bottom >= bounds.size.height) clamped.top = clamped.bottom = 0;
    if (clamped.left + clamped.right >= bounds.size.width) clamped.left = clamped.right = 0;
    // Compares the clamped insets, so repeating the same request ends here and starts neither an
    // animation nor a layout.
    if (storedMapInsetsForMode(*mode) == clamped) return;
    storeMapInsetsForMode(mode, clamped);
    if (!isTopMode(mode)) return;  // applied when the mode becomes current
    if (animated)
        scheduleAnimationForUpdatingEdgeInsetsForCurrentModeDuration(kDefaultInsetsAnimationDuration);
    else
        updateInsets();
    // A mode may set its insets from its own layout callback. The counter is then above zero, and
    // starting another layout from here would lead to a loop.
    if (layoutsCount_ == 0) layoutForUnobscuredBoundsChange();
}

void ChromeViewController::storeMapInsetsForMode(const ChromeModePtr& mode, const EdgeInsets& insets) {
    if (mode) mode->setAttachedObject(&kMapInsetsKey, std::make_shared<EdgeInsets>(insets));
}

// Despite the name, the flag only decides between the top mode's insets and none at all. An empty
// stack also gives none.
EdgeInsets ChromeViewController::mapInsetsIncludingBarsWithNonopaqueParts(bool include) const {
    auto top = topItem();
    return (include && top) ? top->mapInsets() : EdgeInsets{};
}

void ChromeViewController::setMapViewEdgeInsets(const EdgeInsets& insets) {
    if (mapView_ && mapView_->edgeInsets() != insets) mapView_->setEdgeInsets(insets);
}

// Puts the top mode's insets on the map without animation, unless one is already running. In that
// case it leaves a request behind: -1 means none, 0 means apply again without animation, and a
// larger value asks for an animation of that length. A waiting 0 or longer request is kept as it
// is.
void ChromeViewController::updateInsets() {
    if (animatingMapInsets_) {
        // Applied again, without animation, when the running animation ends.
        if (reAnimateMapInsetsRequestedWithDuration_ < 0) reAnimateMapInsetsRequestedWithDuration_ = 0;
        return;
    }
    if (!isMapViewOnScreen()) return;
    const EdgeInsets insets = mapInsetsIncludingBarsWithNonopaqueParts(true);
    // Inside performAllowingInsetsAnimation the caller's open animation carries the change.
    if (clientsAllowingInsetsAnimation_ > 0)
        setMapViewEdgeInsets(insets);
    else
        View::performWithoutAnimation([&] { setMapViewEdgeInsets(insets); });
}

void ChromeViewController::scheduleAnimationForUpdatingEdgeInsetsForCurrentModeDuration(double duration) {
    if (!isMapViewOnScreen()) return;
    if (animatingMapInsets_) {
        // Requests made during an animation are merged and the longest duration wins: a waiting 0
        // followed by 0.3 gives one more animation of 0.3 seconds.
        reAnimateMapInsetsRequestedWithDuration_ = std::max(reAnimateMapInsetsRequestedWithDuration_, duration);
        return;
    }
    // Set when the animation is scheduled, not when it starts, so further requests in the same
    // pass join it instead of scheduling their own.
    animatingMapInsets_ = true;
    std::weak_ptr<ChromeViewController> weak = sharedChrome();
    // At the end of this pass, so that every change made in it rides on one animation.
    kestros::runloop::RunLoop::current()->performBlock({kestros::runloop::kDefaultMode}, [weak, duration] {
        auto chrome = weak.lock();
        if (!chrome) return;
        // The map may have gone off screen since the block was queued. The flag must be cleared
        // here too, or later updates would go on waiting for an animation that does not run.
        if (!chrome->isMapViewOnScreen()) {
            chrome->animatingMapInsets_ = false;
            return;
        }
        chrome->animateMapEdgeInsets(
            duration, kInsetsAnimationOptions,
            [weak] {
                // The insets are read when the animation starts, so a mode that came on top in the
                // meantime is the one that counts.
                if (auto c = weak.lock()) c->setMapViewEdgeInsets(c->mapInsetsIncludingBarsWithNonopaqueParts(true));
            },
            [weak](bool) {
                auto c = weak.lock();
                if (!c) return;
                c->animatingMapInsets_ = false;
                const double r = c->reAnimateMapInsetsRequestedWithDuration_;
                if (r >= 0) {
                    // Cleared before the call below, because that call can start a new animation,
                    // which needs an empty request of its own. A value of 0 goes through
                    // updateInsets and a larger one through another animation.
                    c->reAnimateMapInsetsRequestedWithDuration_ = -1.0;
                    c->invalidateMapInsetsAnimated(r > 0, r);
                }
            });
    });
}

void ChromeViewController::animateMapEdgeInsets(double duration, uint32_t options,
                                                const std::function<void()>& animations,
                                                std::function<void(bool)> completion) {
    View::animate(duration, 0, options, animations, std::move(completion));
}

void ChromeViewController::invalidateMapInsetsAnimated(bool animated, double duration) {
    if (animated)
        scheduleAnimationForUpdatingEdgeInsetsForCurrentModeDuration(duration);
    else
        updateInsets();
    layoutForUnobscuredBoundsChange();
}

// A counter rather than a flag, so that nested calls work: the inner one ending does not switch
// animation off for the outer one.
void ChromeViewController::performAllowingInsetsAnimation(const std::function<void()>& block) {
    ++clientsAllowingInsetsAnimation_;
    if (block) block();
    --clientsAllowingInsetsAnimation_;
}

void ChromeViewController::applyLabelEdgeInsets(const EdgeInsets& insets) {
    if (!mapView_ || mapView_->labelEdgeInsets() == insets) return;
    View::performWithoutAnimation([&] { mapView_->setLabelEdgeInsets(insets); });
}

void ChromeViewController::invalidateLabelEdgeInsetsWithAnimation(const std::shared_ptr<GroupAnimation>& animation,
                                                                  bool animationShouldHideLabelsAtStart) {
    if (!isMapViewOnScreen()) return;
    const EdgeInsets target = labelEdgeInsets();
    if (animation && animation->isAnimated()) {
        // Counts overlapping label animations; while one is running, calls without animation leave
        // the label insets to the last completion.
        ++currentlyRunningLabelEdgeInsetsAnimationsCount_;
        std::weak_ptr<ChromeViewController> weak = sharedChrome();
        animation->addAnimations(
            [weak, target, animationShouldHideLabelsAtStart] {
                auto c = weak.lock();
                if (!c || !c->mapView_) return;
                const EdgeInsets current = c->mapView_->labelEdgeInsets();
                // Without the early hiding, each side uses the smaller of its old and new value
                // during the animation. For a top that grows from 40 to 60 the labels stay at 40
                // until the end; for one that shrinks from 60 to 40 the change is made in the
                // animation.
                c->applyLabelEdgeInsets(animationShouldHideLabelsAtStart ? target : minimumInsets(current, target));
            },
            [weak](bool) {
                auto c = weak.lock();
                if (!c) return;
                // Only the last animation to finish applies the final insets, and it asks for them
                // again, since they may have changed since the animation was added.
                if (--c->currentlyRunningLabelEdgeInsetsAnimationsCount_ == 0)
                    c->applyLabelEdgeInsets(c->labelEdgeInsets());
            });
        return;
    }
    // A running label animation's last completion applies it.
    if (currentlyRunningLabelEdgeInsetsAnimationsCount_ <= 0) applyLabelEdgeInsets(target);
}

// The options are bits that switch one direction off. With both set nothing is obscured; with only
// the vertical bit set the left and right insets remain.
EdgeInsets ChromeViewController::obscuredInsetsForBoundsOptions(int32_t options) {
    const bool noHorizontal = options & kChromeBoundsOptionsNoHorizontal;
    const bool noVertical = options & kChromeBoundsOptionsNoVertical;
    if (noHorizontal && noVertical) return {};
    EdgeInsets insets = mapInsetsIncludingBarsWithNonopaqueParts(true);
    if (noVertical) insets.top = insets.bottom = 0;
    if (noHorizontal) insets.left = insets.right = 0;
    return insets;
}

Rect ChromeViewController::unobscuredBoundsInContainingViewWithOptions(int32_t options) {
    // Checks that the view is loaded, because view() would otherwise load it just to measure it.
    // With bounds of 200 by 240, a top inset of 20 and a bottom inset of 40, the result starts at
    // y 20 and is 180 high.
    const Rect bounds = isViewLoaded() ? view()->bounds() : Rect{};
    const EdgeInsets e = obscuredInsetsForBoundsOptions(options);
    return Rect(bounds.origin.x + e.left, bounds.origin.y + e.top, bounds.size.width - e.left - e.right,
                bounds.size.height - e.top - e.bottom);
}

void ChromeViewController::layoutForUnobscuredBoundsChange() {
    // The counter tells setMapEdgeInsets that a layout is already running. The insets are applied
    // after the mode's callback, so changes the mode makes there are included in this pass.
    ++layoutsCount_;
    if (auto top = topMode(); top && top->implementsLayoutForUnobscuredBoundsChange())
        top->layoutForUnobscuredBoundsChange();
    updateInsets();
    --layoutsCount_;
}

// ---- delegate fan-out ----

kestros::maps::MapViewDelegate* ChromeViewController::mapViewDelegate() const {
    auto top = topMode();
    if (!top) return nullptr;
    kestros::maps::MapViewDelegate* candidate = top->mapViewDelegate();
    // Second choice when the mode names no delegate: the mode itself, if it is one. A mode that
    // implements the delegate therefore still hears the callbacks after returning null.
    if (!candidate) candidate = dynamic_cast<kestros::maps::MapViewDelegate*>(top.get());
    // The chrome never forwards to itself.
    if (candidate == static_cast<const kestros::maps::MapViewDelegate*>(this)) return nullptr;
    return candidate;
}

namespace {

// Hands one callback to the chrome's current receiver, holding the top mode (and so the delegate
// it names) for the length of the call; dropped when there is none.
template <class F>
void forwardToDelegate(const ChromeViewController& chrome, F&& call) {
    auto holder = chrome.topMode();
    if (auto* d = chrome.mapViewDelegateForSelector()) call(*d);
}

// The same for a callback with a result: answer is what the map gets when nobody answers.
template <class R, class F>
R forwardToDelegate(const ChromeViewController& chrome, R answer, F&& call) {
    auto holder = chrome.topMode();
    if (auto* d = chrome.mapViewDelegateForSelector()) return call(*d);
    return answer;
}

}  // namespace

// The callbacks from here on follow one pattern: they pass their arguments unchanged to the top
// mode's delegate and are dropped when there is none. The exceptions are noted where they occur.
void ChromeViewController::regionWillChangeAnimated(MapView& m, bool animated) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.regionWillChangeAnimated(m, animated); });
}
void ChromeViewController::regionDidChangeAnimated(MapView& m, bool animated) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.regionDidChangeAnimated(m, animated); });
    // Recorded after the mode has been told, and also when no mode is listening, because the
    // viewport has changed either way.
    recordViewportChange();
}
void ChromeViewController::canZoomInDidChange(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.canZoomInDidChange(m, v); });
}
void ChromeViewController::canZoomOutDidChange(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.canZoomOutDidChange(m, v); });
}
void ChromeViewController::willChangeRotation(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willChangeRotation(m, v); });
}
void ChromeViewController::didBecomePitched(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didBecomePitched(m, v); });
}
void ChromeViewController::didChangeMapType(MapView& m, int t) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didChangeMapType(m, t); });
}
void ChromeViewController::willStartLoadingMap(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willStartLoadingMap(m); });
}
void ChromeViewController::didFinishLoadingMap(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFinishLoadingMap(m); });
}
void ChromeViewController::didFailLoadingMap(MapView& m, const kestros::Error& e) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFailLoadingMap(m, e); });
}
void ChromeViewController::willStartRenderingMap(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willStartRenderingMap(m); });
}
void ChromeViewController::didFinishRenderingMap(MapView& m, bool full) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFinishRenderingMap(m, full); });
}
void ChromeViewController::willStartLocatingUser(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willStartLocatingUser(m); });
}
void ChromeViewController::didStopLocatingUser(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didStopLocatingUser(m); });
}
void ChromeViewController::didUpdateUserLocation(MapView& m, kestros::maps::UserLocation& l) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didUpdateUserLocation(m, l); });
}
void ChromeViewController::didFailToLocateUser(MapView& m, const std::optional<kestros::Error>& e) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFailToLocateUser(m, e); });
}
void ChromeViewController::didChangeUserTrackingMode(MapView& m, int mode, bool animated) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didChangeUserTrackingMode(m, mode, animated); });
}
void ChromeViewController::didChangeUserTrackingModeFromTrackingButton(MapView& m, int mode, bool animated,
                                                                       bool fromTrackingButton) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) {
        d.didChangeUserTrackingModeFromTrackingButton(m, mode, animated, fromTrackingButton);
    });
}
void ChromeViewController::didFinishInitialUserTrackingModeAnimation(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFinishInitialUserTrackingModeAnimation(m); });
}
// Not forwarded: the answer is null whichever mode is on top.
kestros::maps::AnnotationViewPtr ChromeViewController::viewForAnnotation(MapView&,
                                                                         const kestros::maps::AnnotationPtr&) {
    return nullptr;
}
void ChromeViewController::didAddAnnotationViews(MapView& m, const std::vector<kestros::maps::AnnotationViewPtr>& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didAddAnnotationViews(m, v); });
}
void ChromeViewController::willAnimateInAnnotationViews(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willAnimateInAnnotationViews(m); });
}
void ChromeViewController::didAnimateInAnnotationViews(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didAnimateInAnnotationViews(m); });
}
void ChromeViewController::didSelectAnnotationView(MapView& m, const kestros::maps::AnnotationViewPtr& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didSelectAnnotationView(m, v); });
}
void ChromeViewController::willDeselectAnnotationView(MapView& m, const kestros::maps::AnnotationViewPtr& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willDeselectAnnotationView(m, v); });
}
void ChromeViewController::didDeselectAnnotationView(MapView& m, const kestros::maps::AnnotationViewPtr& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didDeselectAnnotationView(m, v); });
}
void ChromeViewController::calloutAccessoryControlTapped(MapView& m, const kestros::maps::AnnotationViewPtr& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.calloutAccessoryControlTapped(m, v); });
}
void ChromeViewController::calloutDidAppearForAnnotationView(MapView& m, const kestros::maps::AnnotationViewPtr& v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.calloutDidAppearForAnnotationView(m, v); });
}
void ChromeViewController::didFinishCalloutExpansion(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didFinishCalloutExpansion(m); });
}
void ChromeViewController::didChangeDragState(MapView& m, const kestros::maps::AnnotationViewPtr& v,
                                              kestros::maps::AnnotationDragState newState,
                                              kestros::maps::AnnotationDragState oldState) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didChangeDragState(m, v, newState, oldState); });
}
// Without a delegate the map gets back the duration it proposed.
double ChromeViewController::shouldDelayTapResponse(MapView& m, const kestros::maps::AnnotationViewPtr& v,
                                                    double duration) {
    return forwardToDelegate<double>(*this, duration,
                                     [&](MapViewDelegate& d) { return d.shouldDelayTapResponse(m, v, duration); });
}
// Labels can be selected unless the top mode's delegate says no.
bool ChromeViewController::shouldSelectLabelMarker(MapView& m, const kestros::maps::LabelMarker& l) {
    return forwardToDelegate<bool>(*this, true, [&](MapViewDelegate& d) { return d.shouldSelectLabelMarker(m, l); });
}
void ChromeViewController::didSelectLabelMarker(MapView& m, const kestros::maps::LabelMarker& l) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didSelectLabelMarker(m, l); });
}
void ChromeViewController::willDeselectLabelMarker(MapView& m, const kestros::maps::LabelMarker& l) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willDeselectLabelMarker(m, l); });
}
void ChromeViewController::didDeselectLabelMarker(MapView& m, const kestros::maps::LabelMarker& l) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didDeselectLabelMarker(m, l); });
}
void ChromeViewController::labelMarkerCalloutAccessoryControlTapped(MapView& m, const kestros::maps::LabelMarker& l) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.labelMarkerCalloutAccessoryControlTapped(m, l); });
}
// Without a delegate there is no renderer, and the map gets null.
std::shared_ptr<kestros::maps::OverlayRenderer> ChromeViewController::rendererForOverlay(
    MapView& m, const kestros::maps::OverlayPtr& o) {
    return forwardToDelegate<std::shared_ptr<kestros::maps::OverlayRenderer>>(
        *this, nullptr, [&](MapViewDelegate& d) { return d.rendererForOverlay(m, o); });
}
void ChromeViewController::didAddOverlayRenderers(
    MapView& m, const std::vector<std::shared_ptr<kestros::maps::OverlayRenderer>>& r) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didAddOverlayRenderers(m, r); });
}
std::shared_ptr<void> ChromeViewController::currentRouteMatch(MapView& m) {
    return forwardToDelegate<std::shared_ptr<void>>(*this, nullptr,
                                                    [&](MapViewDelegate& d) { return d.currentRouteMatch(m); });
}
// Touches are accepted by default, so the map stays usable when no mode is listening.
bool ChromeViewController::shouldReceiveTouch(MapView& m) {
    return forwardToDelegate<bool>(*this, true, [&](MapViewDelegate& d) { return d.shouldReceiveTouch(m); });
}
void ChromeViewController::didStartUserInteraction(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didStartUserInteraction(m); });
}
void ChromeViewController::didStopUserInteraction(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didStopUserInteraction(m); });
}
void ChromeViewController::willStartRespondingToGesture(MapView& m, int g, bool animated) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willStartRespondingToGesture(m, g, animated); });
}
void ChromeViewController::didStopRespondingToGesture(MapView& m, int g, int zoomDirection, bool didDecelerate) {
    forwardToDelegate(*this,
                      [&](MapViewDelegate& d) { d.didStopRespondingToGesture(m, g, zoomDirection, didDecelerate); });
}
void ChromeViewController::canEnter3DModeDidChange(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.canEnter3DModeDidChange(m, v); });
}
void ChromeViewController::canShowSkyvaneDidChange(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.canShowSkyvaneDidChange(m, v); });
}
void ChromeViewController::showingSkyvaneDidChange(MapView& m, bool v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.showingSkyvaneDidChange(m, v); });
}
void ChromeViewController::skyvaneModeWillChange(MapView& m, int v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.skyvaneModeWillChange(m, v); });
}
void ChromeViewController::skyvaneModeDidChange(MapView& m, int v) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.skyvaneModeDidChange(m, v); });
}
void ChromeViewController::willStartSkyvaneTour(MapView& m) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.willStartSkyvaneTour(m); });
}
void ChromeViewController::didStopSkyvaneTour(MapView& m, bool completed) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.didStopSkyvaneTour(m, completed); });
}
void ChromeViewController::skyvaneTourLabelDidChange(MapView& m, const std::string& label) {
    forwardToDelegate(*this, [&](MapViewDelegate& d) { d.skyvaneTourLabelDidChange(m, label); });
}

// ---- viewport ----

std::optional<std::string> ChromeViewController::lastViewportChangeDateKey() const {
    // Without a prefix there is no key, and the date is then neither saved nor loaded. It is still
    // kept in memory.
    if (searchContextDefaultsKeysPrefix_.empty()) return std::nullopt;
    return searchContextDefaultsKeysPrefix_ + kLastViewportChangeDateKeySuffix;
}

// The chrome holds the timer weakly. A timer that has been invalidated can still exist for a
// while, so its validity is checked as well.
bool ChromeViewController::isViewportSaveScheduled() const {
    auto timer = lastViewportSaveTimer_.lock();
    return timer && timer->isValid();
}

void ChromeViewController::recordViewportChange() {
    lastViewportChangeDate_ = kestros::time::absoluteTime();
    if (!lastViewportChangeDateKey()) return;
    if (auto timer = lastViewportSaveTimer_.lock(); timer && timer->isValid()) {
        // Each further change moves the pending save back, so a series of pans leads to one write,
        // kViewportSaveDelay seconds after the last of them.
        timer->setFireDateFromNow(
            std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kViewportSaveDelay)));
    } else {
        std::weak_ptr<ChromeViewController> weak = sharedChrome();
        auto fresh = kestros::runloop::Timer::create(
            std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kViewportSaveDelay)),
            kestros::time::Duration::zero(), [weak](kestros::runloop::Timer&) {
                if (auto chrome = weak.lock()) chrome->saveLastViewportChangeDate();
            });
        // The run loop holds the timer; the chrome keeps a weak reference, and the timer's
        // callback holds the chrome weakly in return, so neither keeps the other alive.
        kestros::runloop::RunLoop::main()->addTimer(fresh, kestros::runloop::kDefaultMode);
        lastViewportSaveTimer_ = fresh;
    }
    // Registered once, with the first scheduled save. When the application stops being active the
    // date is written at once instead of waiting for the timer.
    if (!hasEverScheduledSavingViewportChangeDateInDefaults_) {
        hasEverScheduledSavingViewportChangeDateInDefaults_ = true;
        std::weak_ptr<ChromeViewController> weak = sharedChrome();
        willResignActiveObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kMapsApplicationWillResignActiveNotification, nullptr, [weak](const kestros::notify::Notification&) {
                if (auto chrome = weak.lock()) chrome->saveLastViewportChangeDate();
            });
    }
}

// Reached from the timer, from the notification and from the destructor. It can be called with
// nothing to write, and it ends a waiting timer in any case, so the same change is not written a
// second time.
void ChromeViewController::saveLastViewportChangeDate() {
    if (auto key = lastViewportChangeDateKey(); key && lastViewportChangeDate_) {
        kestros::prefs::UserDefaults::standard().setObject(kestros::plist::Value::date(*lastViewportChangeDate_), *key);
    }
    if (auto timer = lastViewportSaveTimer_.lock()) timer->invalidate();
    lastViewportSaveTimer_.reset();
}

std::optional<double> ChromeViewController::lastViewportChangedDate() {
    // A date recorded in this run wins over the stored one. The defaults are read at most once,
    // but the attempt is only marked when there is a key, so a call made before the prefix is set
    // does not use it up.
    if (!lastViewportChangeDate_ && !hasAttemptedLoadingViewportChangeDateFromDefaults_) {
        if (auto key = lastViewportChangeDateKey()) {
            hasAttemptedLoadingViewportChangeDateFromDefaults_ = true;
            auto stored = kestros::prefs::UserDefaults::standard().objectForKey(*key);
            // A stored value of another type is ignored, and the result stays empty.
            if (stored && stored->isDate()) lastViewportChangeDate_ = stored->dateValue();
        }
    }
    return lastViewportChangeDate_;
}

}  // namespace peltomaps
