/*
 * Declares the item numbers and post states, the interface through which observers receive
 * batches, and the shared aggregator that produces them. An observer registers with
 * addPostingObserver and is then called back between the outermost beginCoalescentBlock and its
 * matching end. The aggregator's fields fall into the record itself, the marks of the open batch,
 * and the state behind each delayed update. Callers that change several items should wrap the
 * changes in one begin and end pair, so that observers get a single finish.
 */
#pragma once

// The status bar's items as the shell keeps them: one raw-data record whose time item follows the
// minute, whose battery item shows external power and whose disconnected items follow the
// companion connection (after 0.6 s towards a disconnected status, at the next turn back). Item
// changes are handed to the posting observers in batches: one start, the visited items, one
// finish. Main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

class WLXStatusBarStateAggregator;

inline constexpr int kWLXStatusBarItemCount = kestros::ui::kStatusBarItemCount;
inline constexpr int kWLXStatusBarTimeItem = 0;
inline constexpr int kWLXStatusBarDisconnectedItem = 3;
inline constexpr int kWLXStatusBarBatteryItem = 8;
inline constexpr int kWLXStatusBarHiddenBatteryItem = 10;
inline constexpr int kWLXStatusBarDisconnectedAltItem = 12;
inline constexpr uint32_t kWLXStatusBarItemVisited = 1;
// Contains the visited bit, so OR-ing 1 and 3 in either order gives 3 and a change is not lost.
inline constexpr uint32_t kWLXStatusBarItemChanged = 3;
// Seconds. The reaction to a battery that stops charging waits equally long.
inline constexpr double kWLXStatusBarDisconnectedDelay = 0.6;

// Held weakly by the aggregator, so the owner must keep the observer alive for as long as it wants
// calls.
class WLXStatusBarStateAggregatorPosting {
public:
    virtual ~WLXStatusBarStateAggregatorPosting() = default;
    virtual void statusBarStateAggregatorDidStartPost(WLXStatusBarStateAggregator& aggregator) = 0;
    // Updated is true when the item changed in this batch or the observer is being given the full
    // record; false means it was checked and found the same.
    virtual void statusBarStateAggregatorDidVisitItem(WLXStatusBarStateAggregator& aggregator, int item, bool updated,
                                                      const kestros::ui::StatusBarRawData& data) = 0;
    // The actions are the bits requested during the batch, 0 when there were none. The data refers
    // to the aggregator's live record, so copy what must outlast the call.
    virtual void statusBarStateAggregatorDidFinishPost(WLXStatusBarStateAggregator& aggregator,
                                                       const kestros::ui::StatusBarRawData& data, int actions) = 0;
};

// Must be owned by a shared_ptr, since its timers and callbacks reach it through weak references.
class WLXStatusBarStateAggregator : public WLXSharedComponent<WLXStatusBarStateAggregator>,
                                    public kestros::wlx::WLXSConnectionStatusObserver,
                                    public std::enable_shared_from_this<WLXStatusBarStateAggregator> {
public:
    static constexpr const char* kComponentName = "WLXStatusBarStateAggregator";
    ~WLXStatusBarStateAggregator() override;

    // Each begin needs its own end; until the outermost end, changes gather and no item is
    // delivered to observers already registered.
    void beginCoalescentBlock();
    void endCoalescentBlock();
    void addPostingObserver(const std::shared_ptr<WLXStatusBarStateAggregatorPosting>& observer);
    // The pointer is used only to find the entry by identity; expired entries are removed as well.
    void removePostingObserver(const WLXStatusBarStateAggregatorPosting* observer);
    void updateStatusBarItem(int item);
    void sendStatusBarActions(int actions) { _requestActions(actions); }

    // A live reference, which can show changes of an open batch before the observers hear of them.
    const kestros::ui::StatusBarRawData& data() const { return data_; }
    bool is24HourMode() const { return twentyFourHourMode_; }
    const std::string& timeFormat() const { return timeFormat_; }
    uint32_t connectionStatus() const { return connectionStatus_; }
    bool showDisconnectedItem() const { return showDisconnectedItem_; }

    // The radio preferences' delegate call.
    void airplaneModeChanged();
    void connectionStatusDidChange(uint32_t status, double lastConnection) override;

    // What the notifications and timers call (tests call them too).
    void _resetTimeItemFormatter();
    void _restartTimeItemTimer();
    void _updateTimeItems();
    void _updateBatteryItems();
    void _noteNotChargingStatusChanged();
    void _noteConnectionStatusChanged();
    void _noteBacklightStateDidTurnOn();
    // Returns whether the flag differed; an item number outside the record changes nothing and
    // gives false.
    bool _setItemEnabled(int item, bool enabled);

    // The text the time item shows now (the formatter's output).
    std::string formattedTime() const;
    // Tests give texts the formatter cannot make.
    void setTimeTextSourceForTests(std::function<std::string()> source) { timeTextSource_ = std::move(source); }

    void didCreate();

private:
    friend class WLXSharedComponent<WLXStatusBarStateAggregator>;
    WLXStatusBarStateAggregator();
    void _registerForNotifications();
    void _postItem(int item, uint32_t state);
    void _notifyItemChanged(int item) { _postItem(item, kWLXStatusBarItemChanged); }
    void _requestActions(int actions);
    void _stopTimeItemTimer();
    void _setShowingNotChargingItem();
    bool _shouldShowNotChargingItem() const;
    void _setShowingDisconnectedItem();
    bool _shouldShowDisconnectedItem() const;
    void _updateDisconnectedItems();
    bool _airplaneModeOn() const;
    std::vector<std::shared_ptr<WLXStatusBarStateAggregatorPosting>> liveObservers();

    unsigned coalescentBlockDepth_ = 0;
    bool hasPostedOnce_ = false;
    // One mark per item for the open batch, set to zero after delivery.
    std::array<uint32_t, kWLXStatusBarItemCount> itemPostState_{};
    kestros::ui::StatusBarRawData data_;
    int actions_ = 0;
    std::vector<std::weak_ptr<WLXStatusBarStateAggregatorPosting>> postObservers_;
    bool notifyingPostObservers_ = false;
    bool twentyFourHourMode_ = false;
    // False until the first format is built, which forces that build whatever the locale.
    bool hasFormatter_ = false;
    std::string formatterLocale_;
    std::string timeFormat_;
    // Raised by both stopping and restarting the timer; a waiting block runs only if its number
    // still matches.
    uint64_t timeTimerGeneration_ = 0;
    bool timeTimerScheduled_ = false;
    // The last text computed, kept even when it did not fit the record, so the same text is not
    // handled twice.
    std::string timeItemTimeString_;
    bool showingNotChargingItem_ = false;
    uint64_t notChargingGeneration_ = 0;
    uint32_t connectionStatus_ = 0;
    // The status the items were last brought in line with; it trails connectionStatus_ while a
    // delayed update is waiting.
    uint32_t lastConnectionStatus_ = 0;
    double lastConnectedDate_ = 0;
    bool showDisconnectedItem_ = false;
    uint64_t disconnectedGeneration_ = 0;
    std::unique_ptr<kestros::device::RadiosPreferences> airplaneModeController_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    std::function<std::string()> timeTextSource_;
};

}  // namespace whirlex
