/*
 * Keeps the stack of alerts, bottom item first, and decides where an incoming alert goes and which
 * ones must leave. The alertStackBy methods do not alter the stack they are given: they work on a
 * copy, or hand back the same pointer when a request is refused. setCurrentAlertStack installs the
 * result and tells the delegate before and after, provided the two stacks differ. A suppressed
 * item keeps its place in the stack but is left out of presentableItems, and a suppression
 * notification makes updateSuppressionState judge the items again.
 */
#include "Whirlex/Alerts/WLXAlertEngine.h"

#include <algorithm>
#include <cstdio>

#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::ui::WUISAlertItem;
using kestros::ui::WUISAlertPolicy;
namespace cat = kestros::wlx::WLXLogCategory;

WLXAlertItemPtr WLXAlertItem::alertItemWithViewController(kestros::ui::WUISAlertViewControllerPtr vc) {
    std::string identifier = vc ? vc->alertServiceName() : std::string();
    uint32_t priority = vc ? vc->priority() : 0;
    return std::make_shared<WLXAlertItem>(std::move(vc), std::move(identifier), priority);
}

// The same identifier with another controller makes a different item, so two alerts of one service
// can be on the stack together.
bool WLXAlertItem::isEqual(const WLXAlertItem& other) const {
    return this == &other || (identifier_ == other.identifier_ && vc_ == other.vc_);
}

std::string WLXAlertItem::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<WLXAlertItem:%p> -> ", static_cast<const void*>(this));
    return head + (vc_ ? vc_->description() : identifier_);
}

bool WLXAlertItemListContains(const std::vector<WLXAlertItemPtr>& list, const WLXAlertItemPtr& item) {
    if (!item) return false;
    return std::any_of(list.begin(), list.end(), [&](const WLXAlertItemPtr& i) { return i && i->isEqual(*item); });
}

bool WLXAlertItemListsEqual(const std::vector<WLXAlertItemPtr>& a, const std::vector<WLXAlertItemPtr>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i]->isEqual(*b[i])) return false;
    return true;
}

namespace {
std::string identifiers(const std::vector<WLXAlertItemPtr>& items) {
    std::string s = "(";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i]->identifier();
    return s + ")";
}
void eraseEqual(std::vector<WLXAlertItemPtr>& list, const WLXAlertItemPtr& item) {
    std::erase_if(list, [&](const WLXAlertItemPtr& i) { return i->isEqual(*item); });
}
}  // namespace

std::vector<WLXAlertItemPtr> WLXAlertStack::presentableItems() const {
    std::vector<WLXAlertItemPtr> out;
    for (auto& i : items_)
        if (!isAlertItemSuppressed(i)) out.push_back(i);
    return out;
}

// The item need not be on the stack yet: alertStackByAddingItem marks a queued alert first and
// inserts it afterwards. Marking twice has no further effect.
void WLXAlertStack::setSuppressed(bool suppressed, const WLXAlertItemPtr& item) {
    if (!item) return;
    if (!suppressed) eraseEqual(suppressed_, item);
    else if (!isAlertItemSuppressed(item)) suppressed_.push_back(item);
}

// An index past the end is clamped, so the item then becomes the topmost.
void WLXAlertStack::insertItem(WLXAlertItemPtr item, size_t index) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), std::move(item));
}

void WLXAlertStack::removeItem(const WLXAlertItemPtr& item) {
    if (!item) return;
    // The mark goes along with the item; left behind, it would suppress an equal item added later.
    eraseEqual(suppressed_, item);
    eraseEqual(items_, item);
}

void WLXAlertStack::removeItemsInArray(const std::vector<WLXAlertItemPtr>& items) {
    for (auto& i : items) removeItem(i);
}

void WLXAlertStack::removeItemsAtIndexes(const std::vector<size_t>& indexes) {
    std::vector<WLXAlertItemPtr> gone;
    for (size_t i : indexes)
        if (i < items_.size()) gone.push_back(items_[i]);
    for (auto& g : gone) eraseEqual(suppressed_, g);
    auto sorted = indexes;
    // Highest index first, so an erase does not shift the positions still to come, and duplicates
    // are dropped so one index cannot take two items. For A, B, C with indexes 0, 2, 2 this erases
    // C, then A, and leaves B.
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i : sorted)
        if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

void WLXAlertStack::replaceItemAtIndex(size_t index, WLXAlertItemPtr item) {
    if (index < items_.size()) items_[index] = std::move(item);
}

bool WLXAlertStack::isItemAtTopOfStack(const WLXAlertItemPtr& item) const {
    auto top = topItem();
    return top && item && top->isEqual(*item);
}

size_t WLXAlertStack::indexOfItem(const WLXAlertItemPtr& item) const {
    if (item)
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->isEqual(*item)) return i;
    return static_cast<size_t>(-1);
}

bool WLXAlertStack::isEqual(const WLXAlertStack& other) const {
    if (this == &other) return true;
    // Marks are compared as a set, in any order, while the items below are compared in order. A
    // change of marks alone makes two stacks unequal, so the delegate hears of it.
    if (suppressed_.size() != other.suppressed_.size()) return false;
    for (auto& s : suppressed_)
        if (!other.isAlertItemSuppressed(s)) return false;
    return WLXAlertItemListsEqual(items_, other.items_);
}

size_t WLXAlertStack::hash() const {
    size_t h = items_.size();
    // Controllers and marks are left out, so stacks that differ in them may share a hash; equal
    // stacks have the same identifiers in the same order and hash alike.
    for (auto& i : items_) h = h * 31 + std::hash<std::string>{}(i->identifier());
    return h;
}

std::string WLXAlertStack::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<WLXAlertStack: %p; ", static_cast<const void*>(this));
    std::string s = head;
    s += "items = " + identifiers(items_) + "; presentableItems = " + identifiers(presentableItems());
    if (!suppressed_.empty()) s += "; suppressedItems = " + identifiers(suppressed_);
    return s + ">";
}

// --- engine

WLXAlertEngine::WLXAlertEngine(std::shared_ptr<WUISAlertPolicy> policy,
                               std::shared_ptr<kestros::ui::WUISAlertSuppressionPolicy> suppressionPolicy)
    : policy_(std::move(policy)), suppressionPolicy_(std::move(suppressionPolicy)) {
    // The block captures a bare this, so the destructor must take the observer away before the
    // engine goes.
    suppressionObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXAlertSuppressionChangedNotification, nullptr,
        [this](const kestros::notify::Notification&) { updateSuppressionState(); }, this);
}

WLXAlertEngine::~WLXAlertEngine() { kestros::notify::NotificationCenter::defaultCenter().removeObserver(suppressionObserver_); }

void WLXAlertEngine::setCurrentAlertStack(const WLXAlertStackPtr& stack) {
    // An equal stack is dropped without a word to the delegate, so callers can pass a copy in
    // which nothing changed.
    if (!stack || stack->isEqual(*current_)) return;
    if (delegate_) delegate_->alertEngineWillChangeActivatedItems(*this);
    current_ = stack;
    if (delegate_) delegate_->alertEngineDidChangeActivatedItems(*this);
}

void WLXAlertEngine::addItem(const WLXAlertItemPtr& item) { setCurrentAlertStack(alertStackByAddingItem(item, current_)); }
void WLXAlertEngine::removeItem(const WLXAlertItemPtr& item) {
    if (item) removeItems({item});
}
void WLXAlertEngine::removeItems(const std::vector<WLXAlertItemPtr>& items) {
    setCurrentAlertStack(alertStackByRemovingItems(items, current_));
}
// Items that the policy does not let go stay on the stack.
void WLXAlertEngine::removeAllItems() { removeItems(current_->items()); }
void WLXAlertEngine::removeItemsPassingTest(const ItemTest& test) {
    setCurrentAlertStack(alertStackByRemovingItemsPassingTest(test, current_));
}
void WLXAlertEngine::replaceItem(const WLXAlertItemPtr& old, const WLXAlertItemPtr& replacement) {
    setCurrentAlertStack(alertStackByReplacingItem(old, replacement, current_));
}

int WLXAlertEngine::presentationRule(const WLXAlertItemPtr& existing, const WLXAlertItemPtr& incoming) const {
    if (!policy_) return kestros::ui::WUISAlertPresentationRuleAbove;
    return policy_->presentationRuleForExistingAlertItem(WUISAlertItem(existing->identifier()),
                                                         WUISAlertItem(incoming->identifier()));
}

bool WLXAlertEngine::canRemoveItem(const WLXAlertItemPtr& item) const {
    return !policy_ || policy_->canRemoveAlertItem(WUISAlertItem(item->identifier()));
}

WLXAlertStackPtr WLXAlertEngine::alertStackByAddingItem(const WLXAlertItemPtr& item, const WLXAlertStackPtr& stack) const {
    // An equal item already on the stack is not added again, and the same pointer comes back, so
    // no change is announced.
    if (!item || !stack || stack->containsAlertItem(item)) return stack;
    auto copy = stack->copy();
    int suppression = suppressionPolicy_ ? suppressionPolicy_->suppressionRuleForAlertItem(WUISAlertItem(item->identifier()))
                                         : kestros::ui::WUISAlertSuppressionRulePresent;
    if (suppression == kestros::ui::WUISAlertSuppressionRuleQueue) {
        WLXLOG(cat::kAlerts, 5, "AlertEngine: alert suppression rule will try to queue {}", item->description());
        // Marked before it is placed, so it does not count as presentable once inserted. If no
        // place is allowed, the copy is thrown away and the mark with it.
        copy->setSuppressed(true, item);
        return insertItemIfPolicyAllowed(item, *copy) ? copy : stack;
    }
    if (suppression == kestros::ui::WUISAlertSuppressionRuleDeny) {
        WLXLOG(cat::kAlerts, 5, "AlertEngine: alert suppression rule has denied presenting {}", item->description());
        return stack;
    }
    auto presentable = copy->presentableItems();
    WLXAlertItemPtr existing = presentable.empty() ? nullptr : presentable.back();
    int rule = existing ? presentationRule(existing, item) : kestros::ui::WUISAlertPresentationRuleAbove;
    WLXLOG(cat::kAlerts, 5, "AlertEngine: presentation rule is \"{}\" for {} (current) and {} (incoming)",
           WUISAlertPolicy::descriptionForRule(rule), existing ? existing->identifier() : std::string("(null)"),
           item->identifier());
    switch (rule) {
        case kestros::ui::WUISAlertPresentationRuleAbove: copy->addItem(item); return copy;
        // This rule comes from comparing with an existing item, so the stack is not empty and
        // size() - 1 cannot wrap around.
        case kestros::ui::WUISAlertPresentationRuleDisplace:
            // From the very top: suppressed items go as well.
            displaceItems(*copy, stack->items().size() - 1, item);
            return copy;
        case kestros::ui::WUISAlertPresentationRuleBelow: return insertItemIfPolicyAllowed(item, *copy) ? copy : stack;
        default: return stack;
    }
}

// Searches downwards from the top presentable item for the first one that does not send the alert
// below it. With A, B, C from the bottom and an alert X that belongs below C but above B, C is
// passed over and X goes in at index 2, giving A, B, X, C.
bool WLXAlertEngine::insertItemIfPolicyAllowed(const WLXAlertItemPtr& item, WLXAlertStack& stack) const {
    auto presentable = stack.presentableItems();
    for (auto it = presentable.rbegin(); it != presentable.rend(); ++it) {
        int rule = presentationRule(*it, item);
        if (rule == kestros::ui::WUISAlertPresentationRuleBelow) continue;
        size_t index = stack.indexOfItem(*it);
        if (rule == kestros::ui::WUISAlertPresentationRuleAbove) {
            stack.insertItem(item, index + 1);
            return true;
        }
        if (rule == kestros::ui::WUISAlertPresentationRuleDisplace) {
            displaceItems(stack, index, item);
            return true;
        }
        return false;
    }
    // All presentable items wanted it below them, or there were none: it goes to the very bottom.
    stack.insertItem(item, 0);
    return true;
}

void WLXAlertEngine::displaceItems(WLXAlertStack& stack, size_t fromIndex, const WLXAlertItemPtr& item) const {
    // Inserted above the range first, so positions 0 to fromIndex still mean the same items when
    // they are collected.
    stack.insertItem(item, fromIndex + 1);
    bool incomingIsLockScreen = item->identifier() == kWLXLockScreenAlertIdentifier;
    std::vector<size_t> gone;
    // The lock screen alert is spared unless the incoming one is a lock screen alert too. For lock
    // screen, A, B with fromIndex 1, the new item goes in at 2, A is removed, and lock screen, new
    // item, B remain.
    for (size_t i = 0; i <= fromIndex && i < stack.items().size(); ++i)
        if (incomingIsLockScreen || stack.items()[i]->identifier() != kWLXLockScreenAlertIdentifier) gone.push_back(i);
    stack.removeItemsAtIndexes(gone);
}

WLXAlertStackPtr WLXAlertEngine::alertStackByRemovingItems(const std::vector<WLXAlertItemPtr>& items,
                                                           const WLXAlertStackPtr& stack) const {
    auto copy = stack->copy();
    std::vector<WLXAlertItemPtr> removable;
    for (auto& i : items)
        if (i && canRemoveItem(i)) removable.push_back(i);
    copy->removeItemsInArray(removable);
    return copy;
}

WLXAlertStackPtr WLXAlertEngine::alertStackByRemovingItem(const WLXAlertItemPtr& item, const WLXAlertStackPtr& stack) const {
    if (!item || !stack->containsAlertItem(item)) return stack;
    return alertStackByRemovingItems({item}, stack);
}

WLXAlertStackPtr WLXAlertEngine::alertStackByRemovingAllItemsFromStack(const WLXAlertStackPtr& stack) const {
    return alertStackByRemovingItems(stack->items(), stack);
}

WLXAlertStackPtr WLXAlertEngine::alertStackByRemovingItemsPassingTest(const ItemTest& test,
                                                                      const WLXAlertStackPtr& stack) const {
    std::vector<WLXAlertItemPtr> matching;
    const auto& items = stack->items();
    // The test sees positions in the unchanged stack, because removal starts only after the loop;
    // an empty test matches nothing.
    for (size_t i = 0; i < items.size(); ++i)
        if (test && test(items[i], i)) matching.push_back(items[i]);
    return alertStackByRemovingItems(matching, stack);
}

WLXAlertStackPtr WLXAlertEngine::alertStackByReplacingItem(const WLXAlertItemPtr& old, const WLXAlertItemPtr& replacement,
                                                           const WLXAlertStackPtr& stack) const {
    if (!old || !replacement || old == replacement || !stack->containsAlertItem(old) || !canRemoveItem(old)) return stack;
    auto copy = stack->copy();
    // The replacement may already be elsewhere on the stack and must not appear twice. Its removal
    // can shift the old item, so the index is looked up afterwards: replacing C by A in A, B, C
    // leaves B, C, finds C at 1 and gives B, A.
    copy->removeItem(replacement);
    copy->replaceItemAtIndex(copy->indexOfItem(old), replacement);
    // The old item has left the stack: its mark goes with it (the new item does not take it), so
    // no suppressed item is left outside the stack to hide that alert if it comes again.
    copy->setSuppressed(false, old);
    return copy;
}

void WLXAlertEngine::updateSuppressionState() {
    static constexpr const char* kFunction = "-[WLXAlertEngine _updateSuppressionState:]";
    WLXLOG(cat::kAlerts, 5, "{} (before) current stack = {}", kFunction, current_->description());
    auto presentable = current_->presentableItems();
    WLXAlertItemPtr onScreen = presentable.empty() ? nullptr : presentable.back();
    auto copy = current_->copy();
    std::vector<WLXAlertItemPtr> removals;
    for (auto& item : current_->items()) {
        WUISAlertItem ui(item->identifier());
        int rule = kestros::ui::WUISAlertSuppressionRulePresent;
        if (suppressionPolicy_) {
            if (onScreen && item == onScreen) {
                bool applicable = true;
                rule = suppressionPolicy_->suppressionRuleForAlertItem(ui, &applicable);
                // The policy can say that its rule does not concern the alert on screen; that
                // alert then keeps its place and its mark as they are.
                if (!applicable) continue;
            } else {
                rule = suppressionPolicy_->suppressionRuleForAlertItem(ui);
            }
        }
        if (rule == kestros::ui::WUISAlertSuppressionRuleQueue) {
            copy->setSuppressed(true, item);
        } else if (rule == kestros::ui::WUISAlertSuppressionRuleDeny) {
            WLXLOG(cat::kAlerts, 5, "Alert {} is removed from stack due to suppression policy change", item->description());
            removals.push_back(item);
        } else {
            copy->setSuppressed(false, item);
        }
    }
    copy->removeItemsInArray(removals);
    // One call for the whole pass: the delegate gets a single pair of calls however many items
    // changed, or none if nothing did.
    setCurrentAlertStack(copy);
    WLXLOG(cat::kAlerts, 5, "{} (after) current stack = {}", kFunction, current_->description());
}

}  // namespace whirlex
