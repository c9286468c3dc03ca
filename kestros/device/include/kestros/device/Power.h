#pragma once

// System power messages and their acknowledgement. The power controller is simulated: tests and
// the device simulator drive sleep and wake through its controls, and it waits for every
// registered connection to acknowledge (or for its time-out on the platform clock) before the
// change completes, as the real power manager does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/base/Error.h"
#include "kestros/device/NotificationPort.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

// Message numbers of system power and of power sources.
inline constexpr uint32_t kIOMessageCanSystemSleep = 0xe0000270;
inline constexpr uint32_t kIOMessageSystemWillSleep = 0xe0000280;
inline constexpr uint32_t kIOMessageSystemWillNotSleep = 0xe0000290;
inline constexpr uint32_t kIOMessageSystemHasPoweredOn = 0xe0000300;
inline constexpr uint32_t kIOMessageSystemWillPowerOn = 0xe0000320;
inline constexpr uint32_t kIOPMMessageBatteryStatusHasChanged = 0xe0024100;

// Errors of this module's power and registry calls.
inline constexpr char kPowerErrorDomain[] = "kestros.device.power";
enum PowerError : int64_t {
    kPowerErrorNotRegistered = 1,  // the connection is unknown or was deregistered
    kPowerErrorBadArgument = 2,
};

using PowerCallback = std::function<void(uint32_t messageType, int64_t notificationId)>;

// A registration for system power messages. Its port delivers the messages; add its run-loop
// source to a run loop or give it a queue.
class PowerConnection {
public:
    uint64_t id() const { return id_; }
    const NotificationPortPtr& port() const { return port_; }

private:
    friend class PowerController;
    friend Result<std::shared_ptr<PowerConnection>> registerForSystemPower(PowerCallback);
    PowerConnection(uint64_t id, NotificationPortPtr port) : id_(id), port_(std::move(port)) {}
    uint64_t id_;
    NotificationPortPtr port_;
};
using PowerConnectionPtr = std::shared_ptr<PowerConnection>;

// Registers for system power messages; deliver through the returned connection's port.
Result<PowerConnectionPtr> registerForSystemPower(PowerCallback callback);
// The same, delivered on a queue.
Result<PowerConnectionPtr> registerForSystemPower(dispatch::QueuePtr queue, PowerCallback callback);
// Acknowledges a message that waits for an answer (can-sleep, will-sleep). An acknowledgement of a
// message that is no longer pending is ignored.
Status allowPowerChange(const PowerConnectionPtr& connection, int64_t notificationId);
// Vetoes a can-sleep question; for any other message it counts as an acknowledgement.
Status cancelPowerChange(const PowerConnectionPtr& connection, int64_t notificationId);
// Ends the registration and destroys its port; a pending change no longer waits for it.
Status deregisterForSystemPower(const PowerConnectionPtr& connection);

enum class SystemPowerState { Awake, GoingToSleep, Asleep, Waking };

// The power change the device simulator asks of every program at once: each post carries its
// change (an integer under kSystemPowerChangeKey in its payload) and runs it in every process that
// has registered for system power messages (each process's controller follows the name from its
// first registration on). A post without a known change is logged and dropped.
inline constexpr char kSystemPowerChangeNotification[] = "com.quillon.powermanagement.systempowerchange";
inline constexpr char kSystemPowerChangeKey[] = "change";
enum class SystemPowerChange : uint64_t { IdleSleep = 1, Sleep = 2, WillNotSleep = 3, PowerOn = 4 };
// Only posts of this process, of root (the launcher, a developer's shell) or of a program holding
// this entitlement are run; others are logged and dropped.
inline constexpr char kSystemPowerControlEntitlement[] = "com.quillon.powermanagement.control";
// Posts the name with the change as its payload.
Status postSystemPowerChange(SystemPowerChange change);

// The outcome of one power change, for the simulator and tests.
struct PowerChangeResult {
    uint32_t messageType = 0;
    int64_t notificationId = 0;
    bool completed = false;   // every connection acknowledged
    bool timedOut = false;    // the time-out ran out first
    bool vetoed = false;      // a can-sleep question was cancelled
};

// The simulated power manager. One per process.
class PowerController {
public:
    static PowerController& shared();

    // How long a change waits for acknowledgements (30 s unless set).
    void setAcknowledgementTimeout(time::Duration timeout);
    time::Duration acknowledgementTimeout() const;

    // Idle sleep: asks can-sleep first; when nobody cancels, goes on to will-sleep, otherwise
    // sends will-not-sleep.
    void simulateIdleSleep(std::function<void(PowerChangeResult)> done = {});
    // Forced sleep: will-sleep, then asleep once acknowledged or timed out.
    void simulateSleep(std::function<void(PowerChangeResult)> done = {});
    // A sleep that is given up: will-not-sleep; the system stays (or becomes) awake.
    void simulateWillNotSleep();
    // Wake: will-power-on, then has-powered-on.
    void simulatePowerOn();

    SystemPowerState state() const;
    // The message that waits for acknowledgements, and how many connections still owe one.
    std::optional<uint32_t> pendingMessage() const;
    size_t pendingAcknowledgements() const;
    std::optional<PowerChangeResult> lastResult() const;
    size_t connectionCount() const;
    // Failure injection: the next registration for system power messages is refused, as when the
    // power manager cannot be reached. A test reset clears it.
    void refuseNextRegistrationForTests();

    struct Impl;

private:
    friend Result<PowerConnectionPtr> registerForSystemPower(PowerCallback);
    friend Status allowPowerChange(const PowerConnectionPtr&, int64_t);
    friend Status cancelPowerChange(const PowerConnectionPtr&, int64_t);
    friend Status deregisterForSystemPower(const PowerConnectionPtr&);
    PowerController();
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::device
