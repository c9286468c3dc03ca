#pragma once

// The UI-services side of glances: what a glance's view controller offers, the controller a
// client gets for a glance, and the server that hands those out (the shell's glance manager).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/ViewController.h"

namespace kestros::activity {
class UserActivity;
}

namespace whirlex {

// The user activity a glance offers for what it shows.
using WUISGlanceTrailmark = std::shared_ptr<kestros::activity::UserActivity>;

// Keys of a glance context (an app glance's): its app-glance identifier and whether it wants its
// app prelaunched.
inline constexpr const char* WUISGlanceContextViewControllerGlanceNameKey = "WUISGlanceContextViewControllerGlanceName";
inline constexpr const char* WUISGlanceContextViewControllerGlancePrelaunchKey =
    "WUISGlanceContextViewControllerGlancePrelaunch";
// Domain of the errors of glance requests.
inline constexpr const char* WUISErrorDomain = "com.quillon.WhirlexUIServices";

using WUISGlanceContext = std::optional<kestros::plist::Value>;

// What a glance's view controller tells whoever shows it. The sender is the controller that
// speaks: the glance's own, or the host that relays it.
class WUISGlanceServiceViewControllerDelegate {
public:
    virtual ~WUISGlanceServiceViewControllerDelegate() = default;
    // A tap may name only a URL; whoever launches decides what that opens.
    virtual void glanceDidRequestAppLaunch(const kestros::ui::ViewControllerPtr& sender, const std::optional<std::string>& bundleID,
                                           const std::optional<std::string>& launchURL) {}
    // A prediction event for the usage-prediction ranking, or nil to withdraw the last one.
    virtual void glanceDidRaiseAugurelEvent(const kestros::ui::ViewControllerPtr& sender,
                                            const std::optional<kestros::plist::Value>& event, const std::string& expertType) {}
    virtual void glanceDidUpdateTrailmark(const kestros::ui::ViewControllerPtr& sender, const WUISGlanceTrailmark& activity) {}
    virtual void glanceDidUpdatePrelaunchBundleID(const kestros::ui::ViewControllerPtr& sender,
                                                  const std::optional<std::string>& bundleID) {}
    virtual void reloadGlance(const kestros::ui::ViewControllerPtr& sender) {}
};

// A glance's view controller. The optional operations are answered only when their bit is in
// answeredOperations(); the shell asks nothing else of a controller that lacks it.
class WUISGlanceServiceViewController : public kestros::ui::ViewController {
public:
    enum Operation : uint32_t {
        kDelegate = 0x2,
        kGlanceTitle = 0x4,
        kLaunchBundleID = 0x8,
        kLaunchURL = 0x10,
        kGlanceDidSettle = 0x20,
        kBriselIdentifier = 0x40,
        kPrelaunchBundleID = 0x80,
        kPreheat = 0x100,
        kGlanceTrailmark = 0x200,
        kSetRequester = 0x400,
    };
    virtual uint32_t answeredOperations() const { return 0; }

    virtual const WUISGlanceContext& glanceContext() const { return context_; }
    virtual void setGlanceContext(WUISGlanceContext context) { context_ = std::move(context); }

    virtual std::weak_ptr<WUISGlanceServiceViewControllerDelegate> delegate() const { return delegate_; }
    virtual void setDelegate(std::weak_ptr<WUISGlanceServiceViewControllerDelegate> d) { delegate_ = std::move(d); }
    virtual std::optional<std::string> glanceTitle() const { return std::nullopt; }
    virtual std::optional<std::string> launchBundleID() const { return std::nullopt; }
    virtual std::optional<std::string> launchURL() const { return std::nullopt; }
    virtual void glanceDidSettle() {}
    // The glance's identifier in the usage-prediction service.
    virtual std::optional<std::string> briselIdentifier() const { return std::nullopt; }
    virtual std::optional<std::string> prelaunchBundleID() const { return std::nullopt; }
    virtual void preheat() {}
    virtual WUISGlanceTrailmark glanceTrailmark() const { return nullptr; }
    virtual void setRequester(const std::string&) {}

    std::string className() const override { return "WUISGlanceServiceViewController"; }

private:
    WUISGlanceContext context_;
    std::weak_ptr<WUISGlanceServiceViewControllerDelegate> delegate_;
};
using WUISGlanceServiceViewControllerPtr = std::shared_ptr<WUISGlanceServiceViewController>;

// What a client of the UI services holds while it shows a glance.
class WUISGlanceController {
public:
    virtual ~WUISGlanceController() = default;
    virtual kestros::ui::ViewControllerPtr viewController() = 0;
    virtual void deactivate() = 0;
    virtual std::string glanceID() const = 0;
    virtual bool isActivated() const = 0;
};
using WUISGlanceControllerPtr = std::shared_ptr<WUISGlanceController>;

class WUISGlanceServer {
public:
    virtual ~WUISGlanceServer() = default;
    virtual void requestGlanceIdentifierForBundleIdentifier(const std::string& bundleIdentifier,
                                                            std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void requestGlanceControllerForIdentifier(
        const std::string& identifier, const std::string& requester,
        std::function<void(WUISGlanceControllerPtr, std::optional<kestros::Error>)> completion) = 0;
    virtual void requestWhirlexGlanceIdentifierForIdentifier(const std::string& identifier,
                                                             std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void launchAppWithBundleID(const std::optional<std::string>& bundleID, const std::optional<std::string>& launchURL) = 0;
};

// The framework's shared glance manager: its clients' requests go to the registered server.
class WUISGlanceManager {
public:
    static WUISGlanceManager& sharedInstance() {
        static WUISGlanceManager m;
        return m;
    }
    void setServer(std::weak_ptr<WUISGlanceServer> server) {
        std::lock_guard lock(m_);
        server_ = std::move(server);
    }
    std::shared_ptr<WUISGlanceServer> server() const {
        std::lock_guard lock(m_);
        return server_.lock();
    }

private:
    mutable std::mutex m_;
    std::weak_ptr<WUISGlanceServer> server_;
};

}  // namespace whirlex
