/*
 * Works out which status-bar items must be held back and clears them from the data being posted.
 * Each setter stores its switch and calls _updateDisabledItems(), which recomputes the per-item
 * result and marks the items that changed. The two overrides then make such a change count as a
 * reason to post and apply it to the record, and the finished record comes back through the
 * observer method.
 */
#include "Whirlex/Glances/WLXMainStatusBarStateProvider.h"

#include <algorithm>

namespace whirlex {

namespace {
constexpr int kTelephonyAndBluetoothItems[] = {3, 4, 6, 11, 12, 24, 26};
}

void WLXMainStatusBarStateProvider::didCreate() {
    // Needs an owning shared_ptr, so this cannot run in the constructor. The object observes
    // itself before start(), so a post made while starting is not missed.
    std::shared_ptr<WLXMainStatusBarStateProvider> self = shared_from_this();
    addStatusBarStateObserver(std::weak_ptr<WLXStatusBarStateObserver>(self));
    start(self);
}

void WLXMainStatusBarStateProvider::statusBarStateProviderDidPost(WLXStatusBarStateProvider&,
                                                                  const kestros::ui::StatusBarRawData& data, int actions) {
    kestros::ui::StatusBarServer::shared().postStatusBarData(data, actions);
}

bool WLXMainStatusBarStateProvider::_shouldPostForVisitedItem(int item, bool updated, const kestros::ui::StatusBarRawData&) {
    // A flipped disabled state forces a post even when the item's own data did not change.
    // Recording it here makes that happen once; the next visit falls back to the updated argument.
    if (itemIsDisabled_[item] != itemWasDisabled_[item]) {
        itemWasDisabled_[item] = itemIsDisabled_[item];
        return true;
    }
    return updated;
}

void WLXMainStatusBarStateProvider::_composePostDataFromAggregatorData(kestros::ui::StatusBarRawData& data) {
    // Items are switched off here but never on, so an item that was already off stays off when its
    // cloak is lifted.
    for (int item = 0; item < kWLXStatusBarItemCount; ++item)
        if (itemIsDisabled_[item]) data.itemIsEnabled[item] = false;
}

void WLXMainStatusBarStateProvider::_updateDisabledItems() {
    beginCoalescentBlock();
    for (int item = 0; item < kWLXStatusBarItemCount; ++item) {
        bool disabled;
        if (item == kWLXStatusBarTimeItem && (timeCloaked_ || !timeEnabled_)) disabled = true;
        else if (allButBatteryCloaked_ && item != kWLXStatusBarBatteryItem && item != kWLXStatusBarHiddenBatteryItem)
            disabled = true;
        else if (telephonyAndBluetoothCloaked_ &&
                 std::find(std::begin(kTelephonyAndBluetoothItems), std::end(kTelephonyAndBluetoothItems), item) !=
                     std::end(kTelephonyAndBluetoothItems))
            disabled = true;
        else disabled = false;
        if (disabled == itemIsDisabled_[item]) continue;
        // Stored before the item is marked, so that anything the call triggers reads the new
        // state.
        itemIsDisabled_[item] = disabled;
        updateStatusBarItem(item);
    }
    endCoalescentBlock();
}

void WLXMainStatusBarStateProvider::enableTimeCrossfade(bool enabled, bool crossfade, double crossfadeDuration) {
    if (enabled == timeEnabled_) return;
    timeEnabled_ = enabled;
    bool wasDisabled = itemIsDisabled_[kWLXStatusBarTimeItem];
    _updateDisabledItems();
    // Fades only if the time's effective state flipped. With the time cloaked, enabling it changes
    // timeEnabled_ but the item stays disabled, so no fade is requested.
    if (crossfade && wasDisabled != itemIsDisabled_[kWLXStatusBarTimeItem])
        kestros::ui::StatusBarServer::shared().crossfadeTime(enabled, crossfadeDuration);
}

void WLXMainStatusBarStateProvider::setTimeCloaked(bool cloaked) {
    timeCloaked_ = cloaked;
    _updateDisabledItems();
}

void WLXMainStatusBarStateProvider::setAllItemsExceptBatteryCloaked(bool cloaked) {
    allButBatteryCloaked_ = cloaked;
    _updateDisabledItems();
}

void WLXMainStatusBarStateProvider::setTelephonyAndBluetoothItemsCloaked(bool cloaked) {
    telephonyAndBluetoothCloaked_ = cloaked;
    _updateDisabledItems();
}

}  // namespace whirlex
