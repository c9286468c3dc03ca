#include "Whirlex/Backlight/WLXUIUserSpecifiedOrientation.h"

#include "kestros/device/DisplayOrientation.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSBrightnessAndOrientation.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

namespace {

// The orientation lines' log category.
constexpr uint64_t kCategory = uint64_t(1) << 2;
#define ORIENTATIONLOG(...) WLXLOG(kCategory, 5, __VA_ARGS__)

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

bool persistentBool(const char* key) {
    prefs::UserDefaults domain(wlx::WLXUIPeltoDomain);
    domain.synchronize();
    auto v = domain.objectForKey(key);
    return v && v->truthValue();
}

bool granted(const qpc_object_t& value) {
    if (!value) return false;
    if (qpc_get_type(value) == QPC_TYPE_BOOL) return qpc_bool_get_value(value);
    if (qpc_get_type(value) == QPC_TYPE_INT64) return qpc_int64_get_value(value) != 0;
    if (qpc_get_type(value) == QPC_TYPE_UINT64) return qpc_uint64_get_value(value) != 0;
    return false;
}

}  // namespace

void WLXUIUserSpecifiedOrientation::didCreate() {
    unlockOrientation();
    startListener();
    observeSettings();
    interfaceOrientation_ = 1;
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(_isPersistentSettingInverted());
    wornOnRightArm_ = _isPersistentSettingWornOnRightArm();
    _sendTouchHand(wornOnRightArm_);
    _tallydLogCurrentWristOrientation();
    _tallydLogCurrentCrownOrientation();
    ORIENTATIONLOG("Initialized WLXUIUserSpecifiedOrientation as {}, worn on {} wrist",
                   isInverted() ? "Inverted" : "Non-inverted", wornOnRightArm_ ? "Right" : "Left");
    _updateDisplayTransform(isInverted(), false);
}

WLXUIUserSpecifiedOrientation::~WLXUIUserSpecifiedOrientation() {
    for (auto& t : distributedObservers_) notify::DistributedCenter::defaultCenter().removeObserver(t);
    for (int t : namedTokens_) notify::notify_cancel(t);
    if (listener_) qpc_connection_cancel(listener_);
}

bool WLXUIUserSpecifiedOrientation::isInverted() const {
    return wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted();
}

void WLXUIUserSpecifiedOrientation::setInverted(bool inverted) {
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(inverted);
}

void WLXUIUserSpecifiedOrientation::unlockOrientation() { device::eventServerUnlockDeviceOrientation(); }

void WLXUIUserSpecifiedOrientation::startListener() {
    listener_ = qpc_connection_create_mach_service(wlx::kWLXSDeviceOrientationMachServiceName,
                                                   dispatch::Queue::global(), QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::kWLXSDeviceOrientationMachServiceName);
        return;
    }
    std::weak_ptr<WLXUIUserSpecifiedOrientation> weak = weak_from_this();
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        // Turning the display (and keeping it turned) is for entitled processes only.
        if (!granted(qpc_connection_copy_entitlement_value(peer, wlx::kWLXSDeviceOrientationEntitlement))) {
            KESTROS_LOG(log::kNotice, "device orientation service: refusing pid {} without {}", qpc_connection_get_pid(peer),
                        wlx::kWLXSDeviceOrientationEntitlement);
            qpc_connection_cancel(peer);
            return;
        }
        qpc_connection_set_event_handler(peer, [weak](qpc_object_t message) {
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            if (auto self = weak.lock()) self->_handleQPCMessage(message);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener_);
}

void WLXUIUserSpecifiedOrientation::observeSettings() {
    std::weak_ptr<WLXUIUserSpecifiedOrientation> weak = weak_from_this();
    auto invert = [weak] {
        if (auto self = weak.lock()) self->_invertUIChangedExternally();
    };
    auto wrist = [weak] {
        if (auto self = weak.lock()) self->_wornOnRightArmChangedExternally();
    };
    auto& distributed = notify::DistributedCenter::defaultCenter();
    for (auto [name, handler] : {std::pair{wlx::kWLXUIInvertUIExternalChangeNotification, std::function<void()>(invert)},
                                 std::pair{wlx::kWLXUIWornOnRightArmExternalChangeNotification, std::function<void()>(wrist)}}) {
        auto token = distributed.addObserver(name, std::nullopt, dispatch::Queue::main(),
                                             [handler = handler](const notify::DistributedNotification&) { handler(); });
        if (token) distributedObservers_.push_back(*token);
        int named = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name, &named, dispatch::Queue::main(), [handler = handler](int) { handler(); }) ==
            notify::NOTIFY_STATUS_OK)
            namedTokens_.push_back(named);
    }
}

void WLXUIUserSpecifiedOrientation::_setInvertUI(bool inverted, bool animated, bool updatePersistentSettings) {
    ORIENTATIONLOG("setInvertUI:{} animated:{} updatePersistentSettings:{}", yesNo(inverted), yesNo(animated),
                   yesNo(updatePersistentSettings));
    setInverted(inverted);
    if (updatePersistentSettings) _setPersistentInvertUI(inverted);
    _updateDisplayTransform(inverted, animated);
    _tallydLogCurrentCrownOrientation();
    notify::notify_post(wlx::kWLXUIInvertUIChangedKernixNotification);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXUIUserSpecifiedOrientationInvertedUIChangedNotification);
}

void WLXUIUserSpecifiedOrientation::_updateDisplayTransform(bool inverted, bool animated) {
    lastAnimationDuration_ = animated ? 2 * kWLXUIWindowRotationDuration : 0;
    ui::View::animate(lastAnimationDuration_, [this, inverted] { _setSceneTransformInverted(inverted); });
}

void WLXUIUserSpecifiedOrientation::_setSceneTransformInverted(bool inverted) {
    ORIENTATIONLOG("Setting scene transform to {}", inverted ? "Upside-down" : "Portrait");
    if (inverted && !transform_) {
        transform_ = kWLXUIUserSpecifiedOrientationSceneRotation;
        device::sceneManagerAddMainDisplayDefaultRotation(*transform_);
    } else if (!inverted && transform_) {
        device::sceneManagerRemoveMainDisplayDefaultRotation();
        transform_.reset();
    }
    device::eventServerSetDeviceInterfaceOrientation(inverted ? device::kInterfaceOrientationPortraitUpsideDown
                                                              : device::kInterfaceOrientationPortrait);
}

void WLXUIUserSpecifiedOrientation::_setWornOnRightArm(bool right, bool) {
    wornOnRightArm_ = right;
    _sendTouchHand(right);
    _tallydLogCurrentWristOrientation();
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification);
}

void WLXUIUserSpecifiedOrientation::_sendTouchHand(bool right) {
    ORIENTATIONLOG("Sending bastel touch hand: {}", right ? "left" : "right");
    device::eventServerSetTouchHand(right ? device::kTouchHandLeft : device::kTouchHandRight);
}

bool WLXUIUserSpecifiedOrientation::_isPersistentSettingInverted() { return persistentBool(wlx::WLXUIInvertUIKey); }

bool WLXUIUserSpecifiedOrientation::_isPersistentSettingWornOnRightArm() {
    return persistentBool(wlx::WLXUIWornOnRightWristKey);
}

void WLXUIUserSpecifiedOrientation::_setPersistentInvertUI(bool inverted) {
    prefs::UserDefaults domain(wlx::WLXUIPeltoDomain);
    domain.setBool(inverted, wlx::WLXUIInvertUIKey);
    domain.synchronize();
    notify::notify_post(wlx::kWLXUIInvertUIChangedKernixNotification);
}

void WLXUIUserSpecifiedOrientation::_invertUIChangedExternally() {
    const bool inverted = _isPersistentSettingInverted();
    ORIENTATIONLOG("invertUIChangedExternally - new value = {}", yesNo(inverted));
    _setInvertUI(inverted, true, false);
}

void WLXUIUserSpecifiedOrientation::_wornOnRightArmChangedExternally() {
    _setWornOnRightArm(_isPersistentSettingWornOnRightArm(), false);
    notify::notify_post(wlx::kWLXUIWristOrientationChangedKernixNotification);
}

std::optional<WLXSetInvertUIRequest> WLXUIUserSpecifiedOrientation::parseSetInvertUIMessage(const qpc_object_t& message) {
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return std::nullopt;
    const char* kind = qpc_dictionary_get_string(message, wlx::kWLXSDeviceOrientationMessageKey);
    if (!kind || std::string_view(kind) != wlx::kWLXSDeviceOrientationSetInvertUIMessage) return std::nullopt;
    qpc_object_t invert = qpc_dictionary_get_value(message, wlx::kWLXSDeviceOrientationInvertUIKey);
    if (!invert || qpc_get_type(invert) != QPC_TYPE_BOOL) return std::nullopt;
    WLXSetInvertUIRequest request;
    request.invert = qpc_bool_get_value(invert);
    if (qpc_object_t animated = qpc_dictionary_get_value(message, wlx::kWLXSDeviceOrientationAnimatedKey)) {
        if (qpc_get_type(animated) != QPC_TYPE_BOOL) return std::nullopt;
        request.animated = qpc_bool_get_value(animated);
    }
    return request;
}

void WLXUIUserSpecifiedOrientation::_handleQPCMessage(const qpc_object_t& message) {
    if (auto request = parseSetInvertUIMessage(message)) {
        _handleSetInvertUIMessage(*request);
        return;
    }
    KESTROS_LOG(log::kInfo, "device orientation service: ignoring a message that is no set-inversion request");
}

void WLXUIUserSpecifiedOrientation::_handleSetInvertUIMessage(const WLXSetInvertUIRequest& request) {
    std::weak_ptr<WLXUIUserSpecifiedOrientation> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, request] {
        auto self = weak.lock();
        if (!self) return;
        ORIENTATIONLOG("Handling external setInvertUI request");
        self->_setInvertUI(request.invert, request.animated, true);
    });
}

void WLXUIUserSpecifiedOrientation::_tallydLogCurrentWristOrientation() {
    metrics::setValueForScalarKey("com.quillon.whirlex.orientation.wrist", wornOnRightArm_ ? 1 : 2);
}

void WLXUIUserSpecifiedOrientation::_tallydLogCurrentCrownOrientation() {
    metrics::setValueForScalarKey("com.quillon.whirlex.orientation.crown", isInverted() ? 2 : 1);
}

}  // namespace whirlex
