#pragma once

// Activation views: while an application launches the shell shows a placeholder for it, kept up
// as long as anyone holds an activating-UI assertion for the application (the assertion service
// checks who may take and release them). Application view controllers observe the counts.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/ui/View.h"

namespace whirlex {

class WLXUIActivatingUIAssertionObserver {
public:
    virtual ~WLXUIActivatingUIAssertionObserver() = default;
    virtual void activateUIAssertionTakenForBundleID(const std::string& id) = 0;
    virtual void allActivateUIAssertionsReleasedForBundleID(const std::string& id) = 0;
};

class WLXUIActivateApplicationViewManager : public WLXSharedComponent<WLXUIActivateApplicationViewManager> {
public:
    static constexpr const char* kComponentName = "WLXUIActivateApplicationViewManager";
    // The placeholder shown while the application launches: its name on black.
    kestros::ui::ViewPtr activationViewForApp(const HDRSHLApplicationPtr& app, const std::string& fallbackName) const;

    void addAssertionsObserver(std::weak_ptr<WLXUIActivatingUIAssertionObserver> o) { observers_.push_back(std::move(o)); }
    // From the assertion service, on the main queue. A UUID already held is not counted twice.
    bool takeActivatingUIAssertion(const std::string& bundleIdentifier, const std::string& uuid);
    void releaseActivatingUIAssertionForUUID(const std::string& uuid);
    size_t assertionCountForBundleID(const std::string& id) const;
    bool hasActivatingUIAssertionForBundleID(const std::string& id) const { return assertionCountForBundleID(id) > 0; }

    // The service's provider: forwards to the manager on the main queue.
    std::shared_ptr<WLXSActivatingUIAssertionProvider> provider();

private:
    friend class WLXSharedComponent<WLXUIActivateApplicationViewManager>;
    WLXUIActivateApplicationViewManager() = default;
    template <class F>
    void notify(F&& f);
    std::map<std::string, std::string> bundleForUUID_;
    std::vector<std::weak_ptr<WLXUIActivatingUIAssertionObserver>> observers_;
    std::shared_ptr<WLXSActivatingUIAssertionProvider> provider_;
};

}  // namespace whirlex
