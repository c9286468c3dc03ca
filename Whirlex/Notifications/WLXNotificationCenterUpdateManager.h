#pragma once

// Stands between the notification-list model and the list view: added, modified and removed items
// and section refreshes go to the delegate at once, or, while paused (the user scrolls, swipes or
// clears), are collected and delivered condensed on resume: an item added and removed within one
// pause produces nothing, one modified and then removed only the removal, and a section refreshed
// twice one refresh. The item type is the model's list item (anything with itemID()). Main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WLXNotificationCenterItem.h"
#include "Whirlex/Notifications/WLXNotificationCenterModelObserver.h"

namespace whirlex {

enum WLXNotificationCenterUpdateType : uint64_t {
    kWLXNotificationCenterUpdateAdd = 0,
    kWLXNotificationCenterUpdateModify = 1,
    kWLXNotificationCenterUpdateRemove = 2,
};

template <class Item>
struct WLXNotificationCenterUpdateOf {
    using ItemPtr = std::shared_ptr<Item>;
    static WLXNotificationCenterUpdateOf updateWithType(uint64_t type, ItemPtr item) { return {type, std::move(item)}; }
    uint64_t type = kWLXNotificationCenterUpdateAdd;
    ItemPtr item;
};

template <class Item>
class WLXNotificationCenterUpdateDelegateOf {
public:
    using ItemPtr = std::shared_ptr<Item>;
    virtual ~WLXNotificationCenterUpdateDelegateOf() = default;
    virtual void addNotification(const ItemPtr& item) = 0;
    virtual void modifyNotification(const ItemPtr& item) = 0;
    virtual void removeNotification(const ItemPtr& item) = 0;
    virtual void refreshNotificationsWithSectionID(const std::string& sectionID) = 0;
};

template <class Item>
class WLXNotificationCenterUpdateManagerOf {
public:
    using ItemPtr = std::shared_ptr<Item>;
    using Update = WLXNotificationCenterUpdateOf<Item>;
    using Delegate = WLXNotificationCenterUpdateDelegateOf<Item>;

    // The delegate is held weakly. The batching alone observes nothing: the manager below observes the model.
    explicit WLXNotificationCenterUpdateManagerOf(std::weak_ptr<Delegate> delegate) : delegate_(std::move(delegate)) {}

    bool isPaused() const { return pendingUpdateQueue_.has_value(); }

    // Pausing twice is pausing once.
    void pauseUpdates() {
        if (!pendingUpdateQueue_) pendingUpdateQueue_.emplace();
        if (!pendingRefreshes_) pendingRefreshes_.emplace();
    }

    void resumeUpdates() {
        if (pendingUpdateQueue_) {
            // From here on, what is delivered goes straight to the delegate.
            std::vector<Update> updates = std::move(*pendingUpdateQueue_);
            pendingUpdateQueue_.reset();
            std::vector<bool> dropped(updates.size(), false);
            for (size_t i = updates.size(); i-- > 1;) {
                if (updates[i].type != kWLXNotificationCenterUpdateRemove || !updates[i].item) continue;
                const auto id = updates[i].item->itemID();
                for (size_t j = i; j-- > 0;) {
                    if (!updates[j].item || updates[j].item->itemID() != id) continue;
                    dropped[j] = true;
                    if (updates[j].type == kWLXNotificationCenterUpdateAdd) {
                        // Added within this pause: the list never showed it.
                        dropped[i] = true;
                        break;
                    }
                }
            }
            for (size_t i = 0; i < updates.size(); ++i)
                if (!dropped[i]) updateWithType(updates[i].type, updates[i].item);
        }
        if (pendingRefreshes_) {
            std::set<std::string> refreshes = std::move(*pendingRefreshes_);
            pendingRefreshes_.reset();
            for (auto& sectionID : refreshes) refreshSectionID(sectionID);
        }
    }

    void updateWithType(uint64_t type, const ItemPtr& item) {
        if (pendingUpdateQueue_) {
            pendingUpdateQueue_->push_back(Update::updateWithType(type, item));
            return;
        }
        auto delegate = delegate_.lock();
        if (!delegate) return;
        switch (type) {
            case kWLXNotificationCenterUpdateAdd: delegate->addNotification(item); break;
            case kWLXNotificationCenterUpdateModify: delegate->modifyNotification(item); break;
            case kWLXNotificationCenterUpdateRemove: delegate->removeNotification(item); break;
            default: break;  // no such change
        }
    }

    void refreshSectionID(const std::string& sectionID) {
        if (pendingRefreshes_) {
            pendingRefreshes_->insert(sectionID);
            return;
        }
        if (auto delegate = delegate_.lock()) delegate->refreshNotificationsWithSectionID(sectionID);
    }

    // The model's observer calls.
    void notificationCenterModelAddedNotificationCenterItem(const ItemPtr& item) {
        updateWithType(kWLXNotificationCenterUpdateAdd, item);
    }
    void notificationCenterModelModifiedNotificationCenterItem(const ItemPtr& item) {
        updateWithType(kWLXNotificationCenterUpdateModify, item);
    }
    void notificationCenterModelRemovedNotificationCenterItem(const ItemPtr& item) {
        updateWithType(kWLXNotificationCenterUpdateRemove, item);
    }
    void notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(const std::string& sectionID) {
        refreshSectionID(sectionID);
    }

private:
    std::weak_ptr<Delegate> delegate_;
    std::optional<std::vector<Update>> pendingUpdateQueue_;
    std::optional<std::set<std::string>> pendingRefreshes_;
};

// The list's update manager over the model's items: it observes the model it is given (the
// process's own when none is) from its creation until it goes.
class WLXNotificationCenterUpdateManager : public WLXNotificationCenterUpdateManagerOf<WLXNotificationCenterItem> {
public:
    using Delegate = WLXNotificationCenterUpdateDelegateOf<WLXNotificationCenterItem>;
    static std::shared_ptr<WLXNotificationCenterUpdateManager> create(std::weak_ptr<Delegate> delegate,
                                                                     std::shared_ptr<WLXNotificationCenterModel> model);
    explicit WLXNotificationCenterUpdateManager(std::weak_ptr<Delegate> d)
        : WLXNotificationCenterUpdateManagerOf(std::move(d)) {}
    ~WLXNotificationCenterUpdateManager();

private:
    std::weak_ptr<WLXNotificationCenterModel> model_;
    std::shared_ptr<WLXNotificationCenterModelObserver> observer_;
};

}  // namespace whirlex
