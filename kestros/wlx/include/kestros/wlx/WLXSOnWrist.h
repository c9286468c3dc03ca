#pragma once

// What the shell's on-wrist monitor and its clients agree on: the state values and their names,
// the service, its entitlement, the named notifications, and the two interfaces of the service
// (what a client may ask, and what the shell calls back on every client).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

enum WLXOnWristState : int64_t {
    WLXOnWristStateCharging = 0,
    WLXOnWristStateOnWrist = 1,
    WLXOnWristStateOffWrist = 2,
};
// "charging", "onWrist", "notOnWrist"; any other value by its number.
std::string WLXOnWristStateName(int64_t state);

inline constexpr const char* kWLXSOnWristMonitorServiceName = "com.quillon.Whirlex.wristmonitor";
// An array of strings; "forceWristDetect" lets a client ask for a fresh detection.
inline constexpr const char* kWLXSOnWristMonitorActionsEntitlement = "com.quillon.whirlex.onWristMonitor.actions";
inline constexpr const char* kWLXSOnWristMonitorForceWristDetectAction = "forceWristDetect";
// Named notifications, no payload: the effective state changed; the disabled setting changed.
inline constexpr const char* kWLXSOnWristStateDidChangeNotification = "com.quillon.Whirlex.wristStateChanged";
inline constexpr const char* kWLXSWristDetectionDisabledDidChangeNotification =
    "com.quillon.Whirlex.wristDetectionDisabledChanged";

// What clients may call on the shell.
class WLXOnWristServerExportedInterface {
public:
    virtual ~WLXOnWristServerExportedInterface() = default;
    virtual void getOnWristState(std::function<void(int64_t state)> reply) = 0;
    virtual void forceOnWristUpdate() = 0;
    // The error is always empty: the status cannot fail.
    virtual void requestWristDetectionDisabledStatusWithCompletion(
        std::function<void(bool disabled, std::string error)> completion) = 0;
};
std::shared_ptr<const qpc::Interface<WLXOnWristServerExportedInterface>> WLXOnWristServerInterface();

// What the shell calls on each client.
class WLXOnWristClientExportedInterface {
public:
    virtual ~WLXOnWristClientExportedInterface() = default;
    virtual void onWristStateChanged(int64_t state) = 0;
};
std::shared_ptr<const qpc::Interface<WLXOnWristClientExportedInterface>> WLXOnWristClientInterface();

// A client program's connection to the monitor: its calls, and the state changes the shell
// reports, on the connection's queue.
class WLXSOnWristMonitor : public WLXOnWristClientExportedInterface,
                           public std::enable_shared_from_this<WLXSOnWristMonitor> {
public:
    static std::shared_ptr<WLXSOnWristMonitor> connect(std::function<void(int64_t state)> stateChanged);
    ~WLXSOnWristMonitor() override;

    void getOnWristState(std::function<void(int64_t state)> reply);
    void forceOnWristUpdate();
    void requestWristDetectionDisabledStatus(std::function<void(bool disabled)> reply);
    void invalidate();

    void onWristStateChanged(int64_t state) override;

private:
    std::mutex m_;
    std::function<void(int64_t)> stateChanged_;
    std::shared_ptr<qpc::ObjectConnection> connection_;
};

}  // namespace kestros::wlx
