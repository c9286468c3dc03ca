/*
 * Keeps the requested switches separate from the per-item result derived from them, so lifting one
 * cloak leaves the others in force. The class is its own observer: the base class produces the
 * records and this class receives them back to send them on.
 */
#pragma once

// The shell's one status-bar provider: it can switch the time off (with a cross-fade) and cloak
// groups of items, and posts every finished record to the platform's status-bar server.

#include <array>
#include <memory>

#include "Whirlex/Glances/WLXStatusBarStateProvider.h"
#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

// The constructor is private and WLXSharedComponent is a friend, so instances come from there.
// didCreate() must follow construction, since it relies on shared ownership.
class WLXMainStatusBarStateProvider : public WLXSharedComponent<WLXMainStatusBarStateProvider>,
                                      public WLXStatusBarStateProvider,
                                      public WLXStatusBarStateObserver,
                                      public std::enable_shared_from_this<WLXMainStatusBarStateProvider> {
public:
    static constexpr const char* kComponentName = "WLXMainStatusBarStateProvider";

    void enableTime(bool enabled) { enableTimeCrossfade(enabled, false, 0); }
    void enableTimeCrossfade(bool enabled, bool crossfade, double crossfadeDuration);
    // Reports the switch, not what is visible: a cloaked time still answers true here, while
    // isItemDisabled() tells the effective state.
    bool isTimeEnabled() const { return timeEnabled_; }
    bool timeEnabled() const { return timeEnabled_; }
    void setTimeCloaked(bool cloaked);
    void setAllItemsExceptBatteryCloaked(bool cloaked);
    void setTelephonyAndBluetoothItemsCloaked(bool cloaked);
    // An index outside the item range answers false instead of reading past the array.
    bool isItemDisabled(int item) const { return item >= 0 && item < kWLXStatusBarItemCount && itemIsDisabled_[item]; }

    void statusBarStateProviderDidPost(WLXStatusBarStateProvider&, const kestros::ui::StatusBarRawData& data, int actions) override;

    void didCreate();

protected:
    bool _shouldPostForVisitedItem(int item, bool updated, const kestros::ui::StatusBarRawData&) override;
    void _composePostDataFromAggregatorData(kestros::ui::StatusBarRawData& data) override;

private:
    friend class WLXSharedComponent<WLXMainStatusBarStateProvider>;
    WLXMainStatusBarStateProvider() = default;
    void _updateDisabledItems();

    // The current result of all switches, written by _updateDisabledItems().
    std::array<bool, kWLXStatusBarItemCount> itemIsDisabled_{};
    // The state last taken into account for posting; where it differs from itemIsDisabled_, a post
    // is still owed.
    std::array<bool, kWLXStatusBarItemCount> itemWasDisabled_{};
    bool timeEnabled_ = true;
    bool timeCloaked_ = false;
    bool allButBatteryCloaked_ = false;
    bool telephonyAndBluetoothCloaked_ = false;
};

}  // namespace whirlex
