#pragma once

// Launch suppression: an entitled client of the service asks the shell not to launch applications
// in front while it holds a suppression (one per client, replaced by each call, released when the
// client goes away). The identifiers live in the workspace's list, counted, so that one client
// that names the same identifier twice keeps the suppression until its releases match.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSSuppressionServices.h"

using kestros::wlx::WLXSApplicationLaunchSuppressionEntitlement;
using kestros::wlx::WLXSApplicationLaunchSuppressionMachServiceName;

using kestros::wlx::WLXSApplicationLaunchSuppressionInterface;
using kestros::wlx::WLXSApplicationLaunchSuppressionServiceInterface;

class HDRSHLApplicationLaunchSuppressionAssertion {
public:
    HDRSHLApplicationLaunchSuppressionAssertion() = default;  // holds nothing
    explicit HDRSHLApplicationLaunchSuppressionAssertion(std::string identifier);
    ~HDRSHLApplicationLaunchSuppressionAssertion();
    // Gives the identifier back once; a later destruction gives nothing more.
    void invalidate();
    static std::shared_ptr<HDRSHLApplicationLaunchSuppressionAssertion> applicationLaunchSupressionAssertion() {
        return std::make_shared<HDRSHLApplicationLaunchSuppressionAssertion>();
    }

private:
    std::string uuid_;
    bool held_ = false;
};

class WLXApplicationLaunchSuppressionServerConnection : public WLXSApplicationLaunchSuppressionServiceInterface {
public:
    ~WLXApplicationLaunchSuppressionServerConnection() override;
    void activateAssertionWithIdentifier(std::string identifier) override;

private:
    std::mutex m_;
    std::shared_ptr<HDRSHLApplicationLaunchSuppressionAssertion> assertion_;
};

class WLXApplicationLaunchSuppressionServer : public kestros::qpc::ListenerDelegate,
                                              public std::enable_shared_from_this<WLXApplicationLaunchSuppressionServer> {
public:
    static std::shared_ptr<WLXApplicationLaunchSuppressionServer> sharedInstance();
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    size_t clientCount();

    void start_();

private:
    kestros::qpc::ObjectListener::Ptr listener_;
    std::mutex m_;
    std::set<std::shared_ptr<WLXApplicationLaunchSuppressionServerConnection>> clients_;
};
