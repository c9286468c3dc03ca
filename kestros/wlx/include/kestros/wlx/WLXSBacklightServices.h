#pragma once

// The client library's side of the shell's backlight services: the service and entitlement
// names, the client-visible states and reasons, and the object interfaces of the backlight
// service, the backlight remote and the unblanking synchronisation service.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBacklight.h"

namespace kestros::wlx {

// Screen-on assertions and minimum brightness for client processes.
inline constexpr const char* kWLXSBacklightQPCName = "com.quillon.whirlex.backlightservices";
inline constexpr const char* kWLXSBacklightEntitlement = "com.quillon.whirlex.backlightservices";
inline constexpr const char* kWLXSMainDisplayBacklight = "MainDisplay";

// Client-visible reasons of a backlight change (states are kWLXSBacklightStateOff/On).
enum WLXSBacklightChangeReason : int64_t {
    kWLXSBacklightChangeReasonOther = 0,
    kWLXSBacklightChangeReasonIdle = 1,         // off: idle; on: start-up, power, tool, dock
    kWLXSBacklightChangeReasonWristGesture = 2, // off: trailmark; on: wake gesture
    kWLXSBacklightChangeReasonCover = 3,        // off: cover gesture; on: button 1
    kWLXSBacklightChangeReasonSleepGesture = 4, // off: sleep gesture; on: crown
    kWLXSBacklightChangeReasonSync = 5,         // off: sync device state; on: wake on touch
};

class WLXSBacklightQPCServer {
public:
    virtual ~WLXSBacklightQPCServer() = default;
    virtual void connect() = 0;
    virtual void takeAssertion(std::string key, std::string reason, std::string display, bool willPreventDim,
                               bool willPreventScreenOff, bool willPreventGestures, double timeoutSeconds) = 0;
    virtual void tickleAssertionTimeout(std::string key) = 0;
    virtual void releaseAssertionReason(std::string key) = 0;
    virtual void takeMinimumBrightnessAssertion(std::string key, double nits, std::string display) = 0;
    virtual void releaseMinimumBrightnessAssertion(std::string key) = 0;
};

class WLXSBacklightQPCClient {
public:
    virtual ~WLXSBacklightQPCClient() = default;
    virtual void setCurrentBacklightState(int64_t state, std::string display) = 0;
    virtual void backlightDidChange(std::string display, int64_t fromState, int64_t toState, int64_t reason) = 0;
    virtual void assertionTimedOut(std::string key) = 0;
};

std::shared_ptr<const qpc::Interface<WLXSBacklightQPCServer>> WLXSBacklightQPCServerInterface();
std::shared_ptr<const qpc::Interface<WLXSBacklightQPCClient>> WLXSBacklightQPCClientInterface();

// The backlight remote of test and development tools.
inline constexpr const char* kWLXUIBacklightRemoteServiceName = "com.quillon.whirlex.backlightremote";
inline constexpr const char* kWLXUIBacklightRemoteEntitlement = "com.quillon.whirlex.backlightremote";

class WLXUIBacklightRemoteDelegate {
public:
    virtual ~WLXUIBacklightRemoteDelegate() = default;
    virtual void whirlexSetBacklight(bool on, bool isWakeGesture, std::function<void()> completion) = 0;
    virtual void whirlexCoverGestureWithCompletion(std::function<void()> completion) = 0;
};

std::shared_ptr<const qpc::Interface<WLXUIBacklightRemoteDelegate>> WLXUIBacklightRemoteInterface();

// Holding the display blanked until the application in front has drawn.
inline constexpr const char* WLXUnblankingSynchronizationServiceName = "com.quillon.whirlex.unblankingsynchronization";

class WLXUnblankingSynchronizationServerInterface {
public:
    virtual ~WLXUnblankingSynchronizationServerInterface() = default;
    virtual void enableUnblankingSynchronization(bool enabled) = 0;
    virtual void readyForUnblank(uint32_t unblankingID) = 0;
};

class WLXUnblankingSynchronizationClientInterface {
public:
    virtual ~WLXUnblankingSynchronizationClientInterface() = default;
    virtual void prepareForUnblank(uint32_t unblankingID) = 0;
    virtual void unblankTimedOut(uint32_t unblankingID) = 0;
};

std::shared_ptr<const qpc::Interface<WLXUnblankingSynchronizationServerInterface>>
WLXUnblankingSynchronizationServerInterfaceDescription();
std::shared_ptr<const qpc::Interface<WLXUnblankingSynchronizationClientInterface>>
WLXUnblankingSynchronizationClientInterfaceDescription();

}  // namespace kestros::wlx
