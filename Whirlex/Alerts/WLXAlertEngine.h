/*
 * Models the pile of alerts and the engine that owns the current one. Callers change it through
 * add, remove and replace methods. Each of these has a const counterpart that takes a stack and
 * returns one, so an outcome can be worked out without touching the engine's own. The delegate
 * hears of a change in two calls, one before and one after. Two policies given at construction
 * feed the decisions: one for presentation, one for suppression.
 */
#pragma once

// The alert stack and the engine that places alerts in it by the presentation and suppression
// policies. A stack is a value: the engine copies it, changes the copy and installs it whole,
// telling its delegate before and after, and only when the new stack differs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex {

inline constexpr const char* kWLXLockScreenAlertIdentifier = "com.quillon.whirlex.lockscreen";
inline constexpr const char* kWLXAlertSuppressionChangedNotification = "WLXAlertSuppressionChangedNotification";

// The stack's entry for one alert view controller.
class WLXAlertItem {
public:
    static std::shared_ptr<WLXAlertItem> alertItemWithViewController(kestros::ui::WUISAlertViewControllerPtr vc);
    WLXAlertItem(kestros::ui::WUISAlertViewControllerPtr vc, std::string identifier, uint32_t priority)
        : vc_(std::move(vc)), identifier_(std::move(identifier)), priority_(priority) {}
    const kestros::ui::WUISAlertViewControllerPtr& alertViewController() const { return vc_; }
    const std::string& identifier() const { return identifier_; }
    uint32_t priority() const { return priority_; }
    // Same identifier and same view controller.
    bool isEqual(const WLXAlertItem& other) const;
    std::string description() const;

private:
    kestros::ui::WUISAlertViewControllerPtr vc_;
    std::string identifier_;
    uint32_t priority_;
};
using WLXAlertItemPtr = std::shared_ptr<WLXAlertItem>;

// Item lists compared element-wise by item equality.
bool WLXAlertItemListsEqual(const std::vector<WLXAlertItemPtr>& a, const std::vector<WLXAlertItemPtr>& b);
// Membership goes by item equality and not by pointer, so an item newly made around a view
// controller already in the list is still found. The activation and preflight requests rely on
// this.
bool WLXAlertItemListContains(const std::vector<WLXAlertItemPtr>& list, const WLXAlertItemPtr& item);

// Items run from bottom to top: adding appends, and the top is the last element. Suppression is
// recorded in a second list beside the first, so an item can keep its place while it is held back.
class WLXAlertStack {
public:
    // Shallow: the copy gets its own two lists but shares the item objects. Adding to or removing
    // from the copy leaves the original as it was.
    std::shared_ptr<WLXAlertStack> copy() const { return std::make_shared<WLXAlertStack>(*this); }
    const std::vector<WLXAlertItemPtr>& items() const { return items_; }
    std::vector<WLXAlertItemPtr> presentableItems() const;
    std::vector<WLXAlertItemPtr> suppressedItems() const { return suppressed_; }
    bool containsAlertItem(const WLXAlertItemPtr& item) const { return WLXAlertItemListContains(items_, item); }
    bool isAlertItemSuppressed(const WLXAlertItemPtr& item) const { return WLXAlertItemListContains(suppressed_, item); }
    void setSuppressed(bool suppressed, const WLXAlertItemPtr& item);
    // Appends without looking for an equal item; a caller that wants no duplicates has to check
    // first.
    void addItem(WLXAlertItemPtr item) { items_.push_back(std::move(item)); }
    void insertItem(WLXAlertItemPtr item, size_t index);
    void removeItem(const WLXAlertItemPtr& item);
    void removeItemsInArray(const std::vector<WLXAlertItemPtr>& items);
    void removeItemsAtIndexes(const std::vector<size_t>& indexes);
    void replaceItemAtIndex(size_t index, WLXAlertItemPtr item);
    // Looks at the whole list and ignores suppression, so this need not be the last of the
    // presentable items. Null for an empty stack.
    WLXAlertItemPtr topItem() const { return items_.empty() ? nullptr : items_.back(); }
    bool isItemAtTopOfStack(const WLXAlertItemPtr& item) const;
    // npos when absent.
    size_t indexOfItem(const WLXAlertItemPtr& item) const;
    // Same items in the same order and the same suppressed set.
    bool isEqual(const WLXAlertStack& other) const;
    size_t hash() const;
    std::string description() const;

private:
    std::vector<WLXAlertItemPtr> items_;
    // A set by item equality; kept in the order the items were marked.
    std::vector<WLXAlertItemPtr> suppressed_;
};
using WLXAlertStackPtr = std::shared_ptr<WLXAlertStack>;

class WLXAlertEngine;
// The two calls must come as a pair. The alert manager opens an update batch in the first and
// closes it in the second, so a lone call would leave its nesting count wrong.
class WLXAlertEngineDelegate {
public:
    virtual ~WLXAlertEngineDelegate() = default;
    virtual void alertEngineWillChangeActivatedItems(WLXAlertEngine& engine) = 0;
    virtual void alertEngineDidChangeActivatedItems(WLXAlertEngine& engine) = 0;
};

class WLXAlertEngine {
public:
    using ItemTest = std::function<bool(const WLXAlertItemPtr& item, size_t index)>;

    WLXAlertEngine() : WLXAlertEngine(nullptr, nullptr) {}
    // Observes the suppression-changed notification on the default centre for its whole life.
    WLXAlertEngine(std::shared_ptr<kestros::ui::WUISAlertPolicy> policy,
                   std::shared_ptr<kestros::ui::WUISAlertSuppressionPolicy> suppressionPolicy);
    ~WLXAlertEngine();
    // Not copyable: a second engine would hold the same observer token and report to the same
    // delegate.
    WLXAlertEngine(const WLXAlertEngine&) = delete;
    WLXAlertEngine& operator=(const WLXAlertEngine&) = delete;

    // A caller may keep this pointer as a snapshot. Later changes install another stack, so the
    // one it holds still answers what was suppressed before them.
    WLXAlertStackPtr currentAlertStack() const { return current_; }
    std::vector<WLXAlertItemPtr> items() const { return current_->items(); }
    std::vector<WLXAlertItemPtr> activatedItems() const { return current_->items(); }
    std::vector<WLXAlertItemPtr> presentableItems() const { return current_->presentableItems(); }
    // Asks about presentable items only, so it is not the same test as items() being empty.
    bool isStackEmpty() const { return current_->presentableItems().empty(); }
    const std::shared_ptr<kestros::ui::WUISAlertPolicy>& policy() const { return policy_; }
    // Borrowed, not owned. The delegate has to set this back to null before it goes away, as the
    // alert manager does in its destructor.
    void setDelegate(WLXAlertEngineDelegate* d) { delegate_ = d; }
    WLXAlertEngineDelegate* delegate() const { return delegate_; }

    void addItem(const WLXAlertItemPtr& item);
    void removeItem(const WLXAlertItemPtr& item);
    void removeItems(const std::vector<WLXAlertItemPtr>& items);
    void removeAllItems();
    void removeItemsPassingTest(const ItemTest& test);
    void replaceItem(const WLXAlertItemPtr& old, const WLXAlertItemPtr& replacement);

    // Works on the stack passed in and leaves the engine alone, which lets the manager answer a
    // preflight request without showing anything.
    WLXAlertStackPtr alertStackByAddingItem(const WLXAlertItemPtr& item, const WLXAlertStackPtr& stack) const;
    WLXAlertStackPtr alertStackByRemovingItems(const std::vector<WLXAlertItemPtr>& items,
                                               const WLXAlertStackPtr& stack) const;
    WLXAlertStackPtr alertStackByRemovingItem(const WLXAlertItemPtr& item, const WLXAlertStackPtr& stack) const;
    WLXAlertStackPtr alertStackByRemovingAllItemsFromStack(const WLXAlertStackPtr& stack) const;
    WLXAlertStackPtr alertStackByRemovingItemsPassingTest(const ItemTest& test, const WLXAlertStackPtr& stack) const;
    WLXAlertStackPtr alertStackByReplacingItem(const WLXAlertItemPtr& old, const WLXAlertItemPtr& replacement,
                                               const WLXAlertStackPtr& stack) const;

    // The suppression policy changed: every item is judged again.
    void updateSuppressionState();

private:
    void setCurrentAlertStack(const WLXAlertStackPtr& stack);
    bool insertItemIfPolicyAllowed(const WLXAlertItemPtr& item, WLXAlertStack& stack) const;
    void displaceItems(WLXAlertStack& stack, size_t fromIndex, const WLXAlertItemPtr& item) const;
    int presentationRule(const WLXAlertItemPtr& existing, const WLXAlertItemPtr& incoming) const;
    bool canRemoveItem(const WLXAlertItemPtr& item) const;

    // Starts as an empty stack and not as null, because the accessors above dereference it without
    // a check.
    WLXAlertStackPtr current_ = std::make_shared<WLXAlertStack>();
    std::shared_ptr<kestros::ui::WUISAlertPolicy> policy_;
    std::shared_ptr<kestros::ui::WUISAlertSuppressionPolicy> suppressionPolicy_;
    WLXAlertEngineDelegate* delegate_ = nullptr;
    kestros::notify::ObserverToken suppressionObserver_;
};

}  // namespace whirlex
