#pragma once

// The wearer's orientation settings: the display turned upside down (the crown on the other side)
// and the wrist the device is worn on. The inversion turns every scene through the main display's
// default transform and tells the event server the interface is upside down; the wrist tells the
// event server which hand touches the screen. Both follow the persistent settings when they change
// elsewhere; an entitled process may set the inversion through the device-orientation service.
// Main queue, but the service's messages, which arrive on a global queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

inline constexpr const char* kWLXUIUserSpecifiedOrientationInvertedUIChangedNotification =
    "WLXUIUserSpecifiedOrientationInvertedUIChangedNotification";
inline constexpr const char* kWLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification =
    "WLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification";
inline constexpr double kWLXUIUserSpecifiedOrientationSceneRotation = 3.1415927;
// The UI application's window rotation; the inversion animates for twice as long.
inline constexpr double kWLXUIWindowRotationDuration = 0.4;

// The device-orientation service's set-inversion request.
struct WLXSetInvertUIRequest {
    bool invert = false;
    bool animated = false;
};

class WLXUIUserSpecifiedOrientation : public WLXSharedComponent<WLXUIUserSpecifiedOrientation>,
                                      public std::enable_shared_from_this<WLXUIUserSpecifiedOrientation> {
public:
    static constexpr const char* kComponentName = "WLXUIUserSpecifiedOrientation";
    ~WLXUIUserSpecifiedOrientation();

    // The inversion lives in the client library's device orientation, so that every reader in
    // the process (captures, power reserve) sees the same value.
    bool isInverted() const;
    void setInverted(bool inverted);
    bool isWornOnRightArm() const { return wornOnRightArm_; }
    int32_t interfaceOrientation() const { return interfaceOrientation_; }
    void setInterfaceOrientation(int32_t orientation) { interfaceOrientation_ = orientation; }
    void unlockOrientation();
    bool hasSceneTransform() const { return transform_.has_value(); }
    // The duration of the last display-transform change.
    double lastTransformAnimationDuration() const { return lastAnimationDuration_; }

    void _setInvertUI(bool inverted, bool animated, bool updatePersistentSettings);
    void _setWornOnRightArm(bool right, bool updatePersistentSettings);
    void _invertUIChangedExternally();
    void _wornOnRightArmChangedExternally();
    // A message of the device-orientation service (any thread).
    void _handleQPCMessage(const kestros::qpc::qpc_object_t& message);

    void didCreate();

    // A set-inversion request: the message string says so and the inversion is a boolean (the
    // animation, when present, too). Anything else is no request.
    static std::optional<WLXSetInvertUIRequest> parseSetInvertUIMessage(const kestros::qpc::qpc_object_t& message);

private:
    friend class WLXSharedComponent<WLXUIUserSpecifiedOrientation>;
    WLXUIUserSpecifiedOrientation() = default;
    void _updateDisplayTransform(bool inverted, bool animated);
    void _setSceneTransformInverted(bool inverted);
    static bool _isPersistentSettingInverted();
    static bool _isPersistentSettingWornOnRightArm();
    static void _setPersistentInvertUI(bool inverted);
    void _handleSetInvertUIMessage(const WLXSetInvertUIRequest& request);
    void _sendTouchHand(bool right);
    void _tallydLogCurrentWristOrientation();
    void _tallydLogCurrentCrownOrientation();
    void startListener();
    void observeSettings();

    bool wornOnRightArm_ = false;
    int32_t interfaceOrientation_ = 1;
    kestros::qpc::qpc_connection_t listener_;
    std::optional<double> transform_;
    double lastAnimationDuration_ = 0;
    std::vector<kestros::notify::ObserverToken> distributedObservers_;
    std::vector<int> namedTokens_;
};

}  // namespace whirlex
