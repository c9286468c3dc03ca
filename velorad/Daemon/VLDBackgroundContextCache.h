#pragma once

// The navigation and now-playing state last sent as background context, and the commands built
// from it. Used on the background-context queue only.

#include <memory>
#include <vector>

#include "kestros/vco/VCOClasses.h"

class VLDBackgroundContextCache {
public:
    const std::shared_ptr<kestros::vco::VCONavStatus>& navStatus() const { return navStatus_; }
    void setNavStatus(std::shared_ptr<kestros::vco::VCONavStatus> s) { navStatus_ = std::move(s); }
    const std::shared_ptr<kestros::vco::VCOLocalSearchGetNavigationStatusCompleted>&
    localSearchGetNavigationStatusCompleted() const {
        return localSearchGetNavigationStatusCompleted_;
    }
    void setLocalSearchGetNavigationStatusCompleted(std::shared_ptr<kestros::vco::VCOLocalSearchGetNavigationStatusCompleted> s) {
        localSearchGetNavigationStatusCompleted_ = std::move(s);
    }
    const std::shared_ptr<kestros::vco::VCOMPQueueState>& queueState() const { return queueState_; }
    void setQueueState(std::shared_ptr<kestros::vco::VCOMPQueueState> s) { queueState_ = std::move(s); }

    // An empty list leaves the command without objects.
    static std::shared_ptr<kestros::vco::VCOSetBackgroundContext> _backgroundContextWithObjects(
        const std::vector<kestros::vco::AceObjectPtr>& objects);
    static std::shared_ptr<kestros::vco::VCOSetBackgroundContext> _backgroundContextWithObject(
        const kestros::vco::AceObjectPtr& object);
    // Navigation status, local-search status and queue state, the missing ones left out.
    std::shared_ptr<kestros::vco::VCOSetBackgroundContext> backgroundContextWithCachedObjects() const;
    std::shared_ptr<kestros::vco::VCOSetBackgroundContext> backgroundContextWithNavStatusAndLocalSearchGetNavigationStatusCompleted() const;
    std::shared_ptr<kestros::vco::VCOSetBackgroundContext> backgroundContextWithQueueState() const;

private:
    std::shared_ptr<kestros::vco::VCONavStatus> navStatus_;
    std::shared_ptr<kestros::vco::VCOLocalSearchGetNavigationStatusCompleted> localSearchGetNavigationStatusCompleted_;
    std::shared_ptr<kestros::vco::VCOMPQueueState> queueState_;
};
