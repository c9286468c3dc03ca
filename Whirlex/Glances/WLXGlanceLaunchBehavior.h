#pragma once

// A tap on a hosted glance launches the glance's app: the behaviour asks its providers for the
// app and URL at tap time and hands them to its delegate (the host), which relays the request.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Gesture.h"
#include "kestros/ui/View.h"

namespace whirlex {

class WLXGlanceLaunchBehavior;

class WLXGlanceLaunchBehaviorDelegate {
public:
    virtual ~WLXGlanceLaunchBehaviorDelegate() = default;
    // At least one of the two is given.
    virtual void glanceLaunchBehaviorHandleLaunch(WLXGlanceLaunchBehavior& behavior, const std::optional<std::string>& bundleID,
                                                  const std::optional<std::string>& launchURL) = 0;
};

class WLXGlanceLaunchBehavior : public std::enable_shared_from_this<WLXGlanceLaunchBehavior> {
public:
    using Provider = std::function<std::optional<std::string>()>;
    // Either provider may be empty; with at least one, a tap recogniser goes on the container view.
    static std::shared_ptr<WLXGlanceLaunchBehavior> create(Provider bundleIDProvider, Provider launchURLProvider,
                                                           const kestros::ui::ViewPtr& containerView);
    ~WLXGlanceLaunchBehavior();

    void setDelegate(std::weak_ptr<WLXGlanceLaunchBehaviorDelegate> d) { delegate_ = std::move(d); }
    bool hasBundleIDProvider() const { return bool(bundleIDProvider_); }
    bool hasLaunchURLProvider() const { return bool(launchURLProvider_); }
    const kestros::ui::GestureRecognizerPtr& tapRecognizer() const { return tap_; }
    // What a recognised tap does: nothing when neither provider answers.
    void handleTap();

    WLXGlanceLaunchBehavior(Provider bundleIDProvider, Provider launchURLProvider);

private:
    Provider bundleIDProvider_, launchURLProvider_;
    std::weak_ptr<kestros::ui::View> container_;
    kestros::ui::GestureRecognizerPtr tap_;
    std::weak_ptr<WLXGlanceLaunchBehaviorDelegate> delegate_;
};
using WLXGlanceLaunchBehaviorPtr = std::shared_ptr<WLXGlanceLaunchBehavior>;

}  // namespace whirlex
