#pragma once

// Where each application's icon sits in the icon field: the current positions (kept across
// launches) and the default layout they can be put back to. A position record is a property-list
// dictionary of bundle identifier -> [column, row]. Main queue.

#include <memory>

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/plist/Value.h"

namespace whirlex {

inline constexpr const char* kWLXDefaultIconPositionsPath = "/System/Library/Whirlex/DefaultIconPositions.plist";
inline constexpr const char* kWLXIconPositionsPath = "/var/mobile/Library/Whirlex/IconPositions.plist";

class WLXIconPositionsStore;

class WLXIconPositionsStoreDelegate {
public:
    virtual ~WLXIconPositionsStoreDelegate() = default;
    virtual void storeUpdatedIconGraph(WLXIconPositionsStore& store, const kestros::plist::Value& positions) = 0;
};

class WLXIconPositionsStore : public WLXIconPositionsResetting {
public:
    void setDelegate(std::weak_ptr<WLXIconPositionsStoreDelegate> d) { delegate_ = std::move(d); }
    // The saved positions (an empty dictionary when none were saved or the file is unreadable).
    kestros::plist::Value currentPositions() const;
    // Loads the default positions, saves them as the current ones and tells the delegate.
    void resetIconLayout() override;

private:
    std::weak_ptr<WLXIconPositionsStoreDelegate> delegate_;
};

}  // namespace whirlex
