#pragma once

// Keeps the icon field's arrangement between runs and shares it with the paired phone: the user's
// arrangement ("IconPositions" in "com.quillon.Whirlex", mirrored to the phone by the paired
// preferences sync), a target arrangement kept only on the device ("TargetIconPositions" in the
// shell's own defaults), and the default arrangement shipped with the shell. Tells its delegate
// when the synchronized arrangement changed from outside and once when the first sync with the
// phone has completed. Main queue only.

#include <memory>

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"

namespace kestros::prefs {
class PairedPreferencesManager;
}

namespace whirlex {

inline constexpr const char* kWLXIconPositionsDomain = "com.quillon.Whirlex";
inline constexpr const char* kWLXIconPositionsKey = "IconPositions";
inline constexpr const char* kWLXTargetIconPositionsKey = "TargetIconPositions";
inline constexpr const char* kWLXIconPositionsChangedNotification = "WLXIconPositionsChangedNotification";
inline constexpr const char* kWLXDefaultIconPositionsResource = "DefaultIconPositions";

class WLXIconPositionsStore;

// (Spelled so by the launcher that adopts it.)
class WLXIconPostionsStoreDelegate {
public:
    virtual ~WLXIconPostionsStoreDelegate() = default;
    // The arrangement to show changed: received from the phone (none when nothing usable is
    // stored) or reset to the defaults.
    virtual void storeUpdatedIconGraph(WLXIconPositionsStore& store, std::shared_ptr<WLXHexAppGraph> graph) = 0;
    // The first sync with the phone has completed; always YES.
    virtual void storeInitialSyncComplete(WLXIconPositionsStore& store, bool complete) = 0;
};
using WLXIconPositionsStoreDelegate = WLXIconPostionsStoreDelegate;

class WLXIconPositionsStore : public WLXIconPositionsResetting {
public:
    WLXIconPositionsStore();
    ~WLXIconPositionsStore() override;
    WLXIconPositionsStore(const WLXIconPositionsStore&) = delete;
    WLXIconPositionsStore& operator=(const WLXIconPositionsStore&) = delete;

    std::shared_ptr<WLXIconPostionsStoreDelegate> delegate() const { return delegate_.lock(); }
    // A delegate that arrives after the first sync completed still hears of it, once.
    void setDelegate(std::weak_ptr<WLXIconPostionsStoreDelegate> delegate);
    bool isInitialSyncComplete() const { return initialSyncComplete_; }

    // The synchronized arrangement; none when nothing is stored or it is not a sound arrangement
    // with the clock at the centre (it comes from the phone).
    std::shared_ptr<WLXHexAppGraph> loadPositions() const;
    std::shared_ptr<WLXHexAppGraph> loadTargetPositions() const;
    // None removes the key; both forms are sent to the phone.
    void savePositions(const std::shared_ptr<const WLXHexAppGraph>& graph);
    // Stays on the device.
    void saveTargetPositions(const std::shared_ptr<const WLXHexAppGraph>& graph);
    // The shipped arrangement, else the clock alone.
    std::shared_ptr<WLXHexAppGraph> loadDefaultPositions() const;
    void resetIconLayout() override;

    // Notification handlers.
    void positionsChanged();
    void initialSyncComplete();

private:
    void actionsOnInitialSyncComplete();

    std::unique_ptr<kestros::prefs::PairedPreferencesManager> syncManager_;
    bool initialSyncComplete_ = false;
    std::weak_ptr<WLXIconPostionsStoreDelegate> delegate_;
    bool hasDelegate_ = false;
    int positionsChangedToken_ = -1;
    int initialSyncToken_ = -1;
};

}  // namespace whirlex
